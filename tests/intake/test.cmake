# The listing reads the stand-in photo library through the built bridge
# (build/Resources beside this program); the command cases run the headless
# command tool in a fresh process.
add_dependencies(test_intake albumlink albumlink-helper vesk-invoke)
