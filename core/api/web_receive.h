// The state of receiving files from browsers, as the service link carries it.
//
//   {"running":true,"draining":false,"port":8080,"urls":["http://192.168.1.5:8080/k3x9q"],
//    "uploads":[{"id":"5d…","name":"a.jpg","size":7,"received":7,"state":"done",
//                "path":"/home/ann/Downloads/Parcelwick/a.jpg","error":null,
//                "from":"192.168.1.20"}]}
//
// On reading, every member of the state is required; an upload's "path" and "error" may be
// absent or null (none), its other members are required. The array forms need every
// element: 5 for the state, 8 for an upload.
#ifndef VQ_CORE_API_WEB_RECEIVE_H_
#define VQ_CORE_API_WEB_RECEIVE_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/status.h"
#include "core/json/read.h"
#include "core/json/writer.h"

namespace vq::api {

enum class WebUploadState : std::uint8_t { kActive, kDone, kFailed, kCanceled };
inline constexpr std::array<std::string_view, 4> kWebUploadStateWords = {"active", "done", "failed",
                                                                         "canceled"};
constexpr std::span<const std::string_view> enum_words(WebUploadState) {
  return kWebUploadStateWords;
}

// One upload from a browser.
struct WebUpload {
  std::string id;
  std::string name;            // the file name the browser sent, made safe
  std::uint64_t size = 0;      // body length the browser declared
  std::uint64_t received = 0;  // body bytes received so far
  WebUploadState state = WebUploadState::kActive;
  std::optional<std::string> path;   // where the file was saved, once done
  std::optional<std::string> error;  // why it failed
  std::string from;                  // the uploading device's IP address

  bool operator==(const WebUpload&) const = default;
};

struct WebReceiveState {
  bool running = false;   // a receiving session is open
  bool draining = false;  // a stop waits for running uploads
  std::uint16_t port = 0;
  std::vector<std::string> urls;   // addresses of the upload page, best first
  std::vector<WebUpload> uploads;  // oldest first

  bool operator==(const WebReceiveState&) const = default;
};

template <class Fields>
void members(Fields& f, WebUpload& u) {
  f.required("id", u.id)
      .required("name", u.name)
      .required("size", u.size)
      .required("received", u.received)
      .required("state", u.state)
      .optional("path", u.path)
      .optional("error", u.error)
      .required("from", u.from);
}

template <class Fields>
void members(Fields& f, WebReceiveState& s) {
  f.required("running", s.running)
      .required("draining", s.draining)
      .required("port", s.port)
      .required("urls", s.urls)
      .required("uploads", s.uploads);
}

Status read(const json::Value& v, WebUpload& out);
Status read(const json::Value& v, WebReceiveState& out);
void write(json::Writer& w, const WebUpload& u);
void write(json::Writer& w, const WebReceiveState& s);

}  // namespace vq::api

#endif  // VQ_CORE_API_WEB_RECEIVE_H_
