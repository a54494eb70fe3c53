#pragma once
// What the bridge needs of a photo library: the authorisation state, every
// asset with its properties and resources, and a way to write one resource's
// original bytes to a file. The listing logic (date window, order, time
// budget, export naming, reuse, pruning, answers) is written against this
// interface only, so it runs unchanged over any library that offers it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace albumlink {

// Authorisation values of the read-write access level.
enum AuthValue : int {
  kNotDetermined = 0,
  kRestricted = 1,
  kDenied = 2,
  kAuthorized = 3,
  kLimited = 4,
};

inline constexpr int kMediaTypeImage = 1;
inline constexpr uint64_t kSubtypeScreenshot = 4;
inline constexpr int kResourceTypePhoto = 1;

struct Resource {
  int type = kResourceTypePhoto;
  std::string original_filename;
  // Whatever the source needs to find the bytes again; opaque to the listing.
  std::shared_ptr<const void> detail;
};

struct Asset {
  std::string local_identifier;
  int media_type = kMediaTypeImage;
  uint64_t media_subtypes = 0;
  std::optional<int64_t> creation;      // seconds since the epoch
  std::optional<int64_t> modification;  // seconds since the epoch
  int64_t width = 0;
  int64_t height = 0;
  bool favorite = false;
  std::vector<Resource> resources;

  bool is_screenshot() const { return (media_subtypes & kSubtypeScreenshot) != 0; }
};

// Called exactly once per write, on any thread: nothing on success, else why it failed.
using WriteDone = std::function<void(std::optional<std::string> error)>;

class PhotoSource {
 public:
  virtual ~PhotoSource() = default;
  // Current status, read without asking anybody.
  virtual int authorization_status() = 0;
  // Asks for access when nobody was asked yet; blocks until there is an answer.
  virtual int request_authorization() = 0;
  // Every asset of the library, in no particular order; an error text when
  // the library cannot be read.
  virtual tl::expected<std::vector<Asset>, std::string> assets() = 0;
  // Starts writing the resource's bytes to `file` (created by the source).
  // May finish before returning or later on another thread.
  virtual void write_resource(const Asset& asset, const Resource& resource, const std::string& file,
                              bool allow_network, WriteDone done) = 0;
  // Blocks until the library may have changed (the watch mode's observer).
  virtual void wait_for_change() = 0;
};

}  // namespace albumlink
