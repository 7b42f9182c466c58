#include "kelvra_service/service.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace kelvra::kelvra_service {
namespace {

// A kept-alive connection holds a worker until it idles out, so a catalogue that fetches all its
// icons at once needs a worker per connection, or its requests wait in line.
constexpr std::size_t kWorkers = 64;
// A slowed artefact goes out in this many pieces, so a client sees it arrive bit by bit.
constexpr std::size_t kSlowChunks = 20;
// Uploads and manifest requests are a few kilobytes; a larger body is refused before it is read.
constexpr std::size_t kMaxRequestBody = 16u << 20;

constexpr const char* kManifestRequestMembers[] = {"title",  "platform", "architecture",
                                                   "osVersion", "locale", "installerVersion"};

void Reply(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content(message + "\n", "text/plain; charset=utf-8");
}

// Request text as it may appear in a log line: no control characters, so one request is one line.
std::string Printable(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

// Why a manifest request is refused, or empty when it is well formed.
std::string ManifestRequestProblem(const nlohmann::json& body) {
  if (!body.is_object()) return "the request is not a JSON object";
  for (const char* key : kManifestRequestMembers) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::string("\"") + key + "\" must be a string";
  }
  if (body["platform"] != "win32") return "\"platform\" must be \"win32\"";
  if (body["architecture"] != "x64" && body["architecture"] != "arm64")
    return "\"architecture\" must be \"x64\" or \"arm64\"";
  return {};
}

// Why an upload is refused (with its status), or status 0 when it is well formed.
std::pair<int, std::string> UploadProblem(const nlohmann::json& body, const std::string& api_key) {
  if (!body.is_object()) return {400, "the upload is not a JSON object"};
  auto key = body.find("api_key");
  if (key == body.end() || !key->is_string() || key->get<std::string>() != api_key)
    return {401, "missing or wrong api_key"};
  auto events = body.find("events");
  if (events == body.end() || !events->is_array()) return {400, "\"events\" must be an array"};
  for (std::size_t i = 0; i < events->size(); ++i) {
    const auto& e = (*events)[i];
    if (!e.is_object()) return {400, "event " + std::to_string(i) + " is not an object"};
    auto type = e.find("event_type");
    if (type == e.end() || !type->is_string() || type->get<std::string>().empty())
      return {400, "event " + std::to_string(i) + " has no event_type"};
  }
  return {0, {}};
}

}  // namespace

Service::Service(ServiceConfig config, Catalogue catalogue, std::unique_ptr<AppendLog> requests,
                 std::unique_ptr<AppendLog> uploads)
    : config_(std::move(config)),
      catalogue_(std::move(catalogue)),
      requests_(std::move(requests)),
      uploads_(std::move(uploads)),
      server_(config_.server_cert.c_str(), config_.server_key.c_str()) {}

base::Result<std::unique_ptr<Service>> Service::Create(ServiceConfig config, Catalogue catalogue) {
  auto requests = AppendLog::Open(config.state_dir / "requests.log");
  if (!requests) return base::Fail(requests.error());
  auto uploads = AppendLog::Open(config.state_dir / "uploads.jsonl");
  if (!uploads) return base::Fail(uploads.error());
  std::unique_ptr<Service> service(
      new Service(std::move(config), std::move(catalogue), std::move(*requests), std::move(*uploads)));
  if (!service->server_.is_valid())
    return base::Fail(base::New("the server certificate or key in " + service->config_.state_dir.string() +
                                " cannot be loaded"));
  service->Route();
  return service;
}

Service::~Service() { Stop(); }

void Service::Route() {
  server_.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  server_.set_payload_max_length(kMaxRequestBody);
  // SO_REUSEADDR only: a second service on the same port must fail to bind, not share it.
  server_.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server_.Post("/api/v3/getDesktopInstallerManifest",
               [this](const httplib::Request& req, httplib::Response& res) { Manifest(req, res); });
  server_.Post("/api/v3/etClient", [this](const httplib::Request& req, httplib::Response& res) { EtClient(req, res); });
  server_.Get(R"(/(files|icons)/.*)", [this](const httplib::Request& req, httplib::Response& res) { ServeFile(req, res); });
  // Runs once the status is final and before the answer is written, so a client that has its answer
  // finds the request in the log.
  server_.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) { LogRequest(req, res); });
}

base::Result<int> Service::Bind(int port) {
  const bool bound = port == 0 ? (port = server_.bind_to_any_port("127.0.0.1")) > 0 : server_.bind_to_port("127.0.0.1", port);
  if (!bound || port <= 0)
    return base::Fail(base::New("cannot listen on 127.0.0.1:" + std::to_string(port) + " (is the port in use?)"));
  port_ = port;
  return port;
}

bool Service::Serve() { return server_.listen_after_bind(); }

void Service::Stop() {
  {
    std::lock_guard lock(stop_mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  server_.stop();
}

bool Service::WaitOrStop(std::chrono::milliseconds wait) {
  std::unique_lock lock(stop_mu_);
  return stop_cv_.wait_for(lock, wait, [this] { return stopping_; });
}

std::string Service::Origin(const httplib::Request& req) const {
  // Only names the certificate covers; any other Host header gets the address.
  const std::string host = req.get_header_value("Host");
  const bool localhost = host == "localhost" || host.starts_with("localhost:");
  return std::string("https://") + (localhost ? "localhost" : "127.0.0.1") + ":" + std::to_string(port_);
}

void Service::LogRequest(const httplib::Request& req, const httplib::Response& res) {
  const std::string line = Printable(req.method) + " " + Printable(req.path) + " " + std::to_string(res.status);
  std::fprintf(stderr, "kelvra-service: %s\n", line.c_str());
  if (auto st = requests_->Append({line}); !st)
    std::fprintf(stderr, "kelvra-service: %s\n", st.error().message().c_str());
}

void Service::Manifest(const httplib::Request& req, httplib::Response& res) {
  const std::int64_t call = manifest_calls_++;
  if (call < CurrentFaults().manifest_503_times) return Reply(res, 503, "manifest service unavailable (fault switch)");
  const auto body = nlohmann::json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded()) return Reply(res, 400, "the request is not JSON");
  if (const std::string problem = ManifestRequestProblem(body); !problem.empty()) return Reply(res, 400, problem);
  res.set_content(catalogue_.Manifest(body["architecture"].get<std::string>(), Origin(req)).dump(), "application/json");
}

void Service::ServeFile(const httplib::Request& req, httplib::Response& res) {
  const Faults faults = CurrentFaults();
  const bool icon = req.path.starts_with("/icons/");
  const Artifact* artifact = catalogue_.Find(req.path);
  if (!artifact || (icon && faults.icon_404)) return Reply(res, 404, "not found");
  if (icon || faults.artifact_delay.count() == 0) return res.set_content(artifact->body, artifact->content_type);
  // Slowed: the announced length stays, the body trickles out in pieces. Stop ends the transfer.
  const std::size_t piece = std::max<std::size_t>(1, (artifact->body.size() + kSlowChunks - 1) / kSlowChunks);
  const auto pieces = std::max<std::size_t>(1, (artifact->body.size() + piece - 1) / piece);
  const auto pause = faults.artifact_delay / static_cast<long>(pieces);
  res.set_content_provider(artifact->body.size(), artifact->content_type,
                           [this, artifact, piece, pause](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             if (WaitOrStop(pause)) return false;
                             return sink.write(artifact->body.data() + offset, std::min(piece, length));
                           });
}

void Service::EtClient(const httplib::Request& req, httplib::Response& res) {
  const Faults faults = CurrentFaults();
  if (faults.etclient_status) return Reply(res, *faults.etclient_status, "event service unavailable (fault switch)");
  const auto body = nlohmann::json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded()) return Reply(res, 400, "the upload is not JSON");
  if (auto [status, problem] = UploadProblem(body, config_.api_key); status != 0) return Reply(res, status, problem);
  const auto& events = body["events"];
  if (faults.etclient_413_over && static_cast<std::int64_t>(events.size()) > *faults.etclient_413_over)
    return Reply(res, 413, "too many events in one upload (fault switch)");
  std::vector<std::string> lines;
  for (const auto& e : events) lines.push_back(e.dump());
  if (auto st = uploads_->Append(lines); !st) return Reply(res, 500, st.error().message());
  res.set_content(nlohmann::json{{"code", 200}, {"events_ingested", events.size()}}.dump(), "application/json");
}

}  // namespace kelvra::kelvra_service
