// Where the service looks for new versions: the file "update-source.json" in the data
// directory, written by whoever installs Parcelwick (or by hand):
//
//   {"feed":"https://example.org/parcelwick/linux-x86_64/manifest.json",
//    "public_key":"RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3"}
//
// "feed" is the manifest's address (https://, or http:// and file:// for local mirrors and
// tests; manifest.h); "public_key" is the minisign public key that signs the feed, as the
// second line of its ".pub" file. It lives in a file of its own rather than in config.json,
// whose writer keeps only the settings it knows. Read afresh for every check, so a change
// needs no restart.
//
// Blocking; any thread.
#ifndef VQ_SERVICE_UPDATE_UPDATE_SOURCE_H_
#define VQ_SERVICE_UPDATE_UPDATE_SOURCE_H_

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/crypto/minisign.h"

namespace vq::update {

inline constexpr std::string_view kUpdateSourceFile = "update-source.json";

struct UpdateSource {
  std::string feed;
  crypto::MinisignPublicKey key;
};

// The update source of the data directory `data_dir`. Fails with "No update source is
// configured. Set \"feed\" and \"public_key\" in {path}." when the file is not there, with the
// error of reading it, or with "could not read the update source {path}: {why}" when it is
// not valid.
Result<UpdateSource> read_update_source(const std::filesystem::path& data_dir);

}  // namespace vq::update

#endif  // VQ_SERVICE_UPDATE_UPDATE_SOURCE_H_
