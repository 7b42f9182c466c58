// A loopback event service for the collector: records every upload and answers as the test says —
// 200 with a confirmation by default, any status or body on request, or not at all until released.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/loopback_server.h"

namespace kelvra::metrics {

struct Upload {
  nlohmann::json body;
  std::string raw, content_type, accept;
  std::size_t Size() const { return body.contains("events") ? body["events"].size() : 0; }
};

class EventService {
 public:
  // Given the upload, the status and body to answer with.
  using Replier = std::function<std::pair<int, std::string>(const Upload&)>;

  static std::pair<int, std::string> Confirm(const Upload& u) {
    return {200, nlohmann::json{{"code", 200}, {"events_ingested", u.Size()}}.dump()};
  }

  EventService() {
    server_.Post("/api/v3/etClient", [this](const httplib::Request& req, httplib::Response& res) {
      Upload u;
      u.raw = req.body;
      u.body = nlohmann::json::parse(req.body, nullptr, false);
      u.content_type = req.get_header_value("Content-Type");
      u.accept = req.get_header_value("Accept");
      Replier replier;
      {
        std::unique_lock lk(mu_);
        uploads_.push_back(u);
        cv_.notify_all();
        cv_.wait(lk, [&] { return !held_; });
        replier = replier_;
      }
      auto [status, body] = replier ? replier(u) : Confirm(u);
      res.status = status;
      if (Cuts(status)) {
        // Announce more than is sent, then drop the connection.
        res.set_content_provider(body.size() + 10, "application/json",
                                 [body](std::size_t, std::size_t, httplib::DataSink& sink) {
                                   sink.write(body.data(), body.size());
                                   return false;
                                 });
        return;
      }
      res.set_content(body, "application/json");
    });
    port_ = kelvra::testing::ServeOnLoopback(server_, thread_);
    if (port_ == 0) throw std::runtime_error("the event service could not start");
  }
  ~EventService() {
    Release();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void Reply(Replier r) {
    std::lock_guard g(mu_);
    replier_ = std::move(r);
  }
  // Replies with these statuses end before their announced length.
  void CutRepliesOf(std::set<int> statuses) {
    std::lock_guard g(mu_);
    cut_ = std::move(statuses);
  }
  // Requests wait unanswered until Release.
  void Hold() {
    std::lock_guard g(mu_);
    held_ = true;
  }
  void Release() {
    std::lock_guard g(mu_);
    held_ = false;
    cv_.notify_all();
  }
  bool WaitForUploads(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return uploads_.size() >= n; });
  }
  std::vector<Upload> Uploads() {
    std::lock_guard g(mu_);
    return uploads_;
  }
  std::vector<std::size_t> Sizes() {
    std::vector<std::size_t> out;
    for (const Upload& u : Uploads()) out.push_back(u.Size());
    return out;
  }

 private:
  bool Cuts(int status) {
    std::lock_guard g(mu_);
    return cut_.contains(status);
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Upload> uploads_;
  Replier replier_;
  bool held_ = false;
  std::set<int> cut_;
};

}  // namespace kelvra::metrics
