/*
 * Runs the host and exits with its code; a successful restart never returns here.
 */
#include "host/host.hpp"

int main(int argc, char** argv) { return host::run(argc, argv); }
