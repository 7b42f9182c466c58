// A forward proxy on 127.0.0.1 that serves only CONNECT: it opens a tunnel to the requested address
// and relays bytes both ways, so TLS runs end to end through it. It records each CONNECT target.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvra::testing {

class ConnectProxy {
 public:
  ConnectProxy() = default;
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  bool Start();
  void Stop();
  // "http://127.0.0.1:port"
  std::string Url() const;
  std::vector<std::string> Targets();
  // Opens every tunnel to `address` ("127.0.0.1:port"), whatever host was asked for; empty: as asked.
  void RouteAllTo(std::string address);

 private:
  void Serve();
  void Tunnel(int client);

  int listener_ = -1;
  int wake_[2] = {-1, -1};  // written by Stop to end every wait
  int port_ = 0;
  std::thread thread_;
  std::vector<std::thread> tunnels_;
  std::mutex mu_;
  std::vector<std::string> targets_;
  std::string route_all_to_;
};

}  // namespace kelvra::testing
