// The local stand-in of the Kelvra web service: the installer manifest, the artefacts and icons it
// names, and the analytics upload endpoint, over HTTPS on 127.0.0.1. Every request is logged as one
// line "<METHOD> <path> <status>" to "requests.log" in the state folder and to standard error; fault
// switches are read from "faults.json" there on every request.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <httplib.h>

#include "base/error.h"
#include "kelvra_service/append_log.h"
#include "kelvra_service/catalogue.h"
#include "kelvra_service/faults.h"

namespace kelvra::kelvra_service {

struct ServiceConfig {
  std::filesystem::path state_dir;   // faults.json, requests.log, uploads.jsonl
  std::filesystem::path server_cert;  // PEM chain presented to clients
  std::filesystem::path server_key;
  std::string api_key;  // the analytics project key uploads must carry
};

class Service {
 public:
  static base::Result<std::unique_ptr<Service>> Create(ServiceConfig config, Catalogue catalogue);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Binds 127.0.0.1:`port` (0: any free port) and returns the bound port.
  base::Result<int> Bind(int port);
  // Serves until Stop; false when serving failed.
  bool Serve();
  // True once Serve accepts connections (a Stop before that would be missed).
  bool Running() { return server_.is_running(); }
  // Ends slow transfers and makes Serve return. Safe from any thread, and more than once.
  void Stop();

 private:
  Service(ServiceConfig config, Catalogue catalogue, std::unique_ptr<AppendLog> requests,
          std::unique_ptr<AppendLog> uploads);
  void Route();
  void Manifest(const httplib::Request& req, httplib::Response& res);
  void ServeFile(const httplib::Request& req, httplib::Response& res);
  void EtClient(const httplib::Request& req, httplib::Response& res);
  void LogRequest(const httplib::Request& req, const httplib::Response& res);
  Faults CurrentFaults() const { return ReadFaults(config_.state_dir / "faults.json"); }
  // The scheme, host and port that URLs in answers start with.
  std::string Origin(const httplib::Request& req) const;
  // Waits `wait` or until Stop; true when stopping.
  bool WaitOrStop(std::chrono::milliseconds wait);

  ServiceConfig config_;
  Catalogue catalogue_;
  std::unique_ptr<AppendLog> requests_, uploads_;
  httplib::SSLServer server_;
  int port_ = 0;
  std::atomic<std::int64_t> manifest_calls_{0};
  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
};

}  // namespace kelvra::kelvra_service
