// The loopback HTTPS server of the model download tests: it serves one archive at
// "/pkg.tar.xz" in one of several honest or hostile ways and records every Range header.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/https_server.h"

namespace quorvel::model_install {

// Most modes are settled by the status, headers or body that serve chooses at once. kCut and kSlow
// differ only later, while the body is being sent.
enum class Mode { kHonest, kCut, kIgnoreRange, kWrongRange, kRedirectHttp, kRedirectHttps, kNotFound, kTooLong, kSlow };

// Requests are handled on the server's threads while the test thread changes the mode and reads
// the ranges, so m_ guards mode_, body_, ranges_ and released_.
class ModelServer {
 public:
  ModelServer() {
    // Routes are registered before the server starts. The "/moved" handler asks for the address
    // when a request arrives, by which time the port is known.
    server_.server().Get("/pkg.tar.xz", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    server_.server().Get("/moved", [this](const httplib::Request& req, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", server_.url("/pkg.tar.xz"));
    });
    server_.start();
  }
  ~ModelServer() {
    // A kSlow handler may still be waiting on cv_. It has to be woken before the stop, or its
    // request could never finish.
    release();
    server_.stop();
  }
  std::string url(const std::string& path = "/pkg.tar.xz") const { return server_.url(path); }
  // Takes effect for later requests. It arms the kSlow wait again but keeps the recorded ranges,
  // so tests compare counts or look at the last entry.
  void set(Mode mode, std::string body) {
    std::lock_guard lock(m_);
    mode_ = mode;
    body_ = std::move(body);
    released_ = false;
  }
  std::vector<std::string> ranges() {
    std::lock_guard lock(m_);
    return ranges_;
  }
  void release() {
    std::lock_guard lock(m_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    // The tests decide every range answer themselves.
    const_cast<httplib::Request&>(req).ranges.clear();
    Mode mode;
    std::string body;
    {
      std::lock_guard lock(m_);
      // A request without the header adds an empty string, so the length of the list is also the
      // number of archive requests.
      ranges_.push_back(req.get_header_value("Range"));
      mode = mode_;
      // The copies let the answer be built without the lock, unaffected by a later set. kSlow also
      // locks m_ again while sending.
      body = body_;
    }
    std::size_t from = 0;
    const std::string range = req.get_header_value("Range");
    // For "bytes=1000-" the number starts at index 6 and parsing stops at the dash, giving 1000.
    // Without a range the offset stays 0.
    if (range.rfind("bytes=", 0) == 0) from = std::stoull(range.substr(6));
    switch (mode) {
      case Mode::kRedirectHttp:
        res.status = 302;
        res.set_header("Location", "http://127.0.0.1:" + std::to_string(server_.port()) + "/pkg.tar.xz");
        return;
      case Mode::kRedirectHttps:
        res.status = 302;
        res.set_header("Location", server_.url("/moved"));
        return;
      case Mode::kNotFound:
        res.status = 404;
        res.set_content("missing", "text/plain");
        return;
      case Mode::kIgnoreRange:
        res.set_content(body, "application/octet-stream");
        return;
      case Mode::kWrongRange:  // a well-formed range that starts one byte after the file's end
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(from + 1) + "-" + std::to_string(body.size() - 1) +
                                            "/" + std::to_string(body.size()));
        res.set_content(body.substr(from + 1), "application/octet-stream");
        return;
      case Mode::kTooLong:
        res.set_content(body + "extra", "application/octet-stream");
        return;
      default:
        break;
    }
    // With a body of 3000 bytes and offset 1000 this announces "bytes 1000-2999/3000". A full
    // download keeps the default status 200.
    if (from > 0) {
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) + "/" +
                                          std::to_string(body.size()));
    }
    // The provider runs after serve has returned, so the remaining bytes need shared ownership.
    auto rest = std::make_shared<std::string>(body.substr(from));
    // Half of what remains: 2000 bytes left give a cut at 1000. The full length is still
    // announced, so the client can tell that the body is short.
    const std::size_t cut = mode == Mode::kCut ? rest->size() / 2 : rest->size();
    res.set_content_provider(rest->size(), "application/octet-stream",
                             [this, rest, cut, mode](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               if (offset >= cut) return false;  // drop the connection halfway
                               // The first chunk always goes out, so the client sees progress
                               // before the stall. Once released, the transfer is aborted, not
                               // completed.
                               if (mode == Mode::kSlow && offset > 0) {
                                 std::unique_lock lock(m_);
                                 cv_.wait(lock, [this] { return released_; });
                                 return false;
                               }
                               // Sends no more than was asked for, nothing past the cut, and at
                               // most 64 KiB at a time.
                               std::size_t n = std::min<std::size_t>({length, cut - offset, 64 * 1024});
                               sink.write(rest->data() + offset, n);
                               return true;
                             });
  }

  quorvel::testing::HttpsServer server_;
  std::mutex m_;
  std::condition_variable cv_;
  Mode mode_ = Mode::kHonest;
  std::string body_;
  std::vector<std::string> ranges_;
  bool released_ = false;
};

}  // namespace quorvel::model_install
