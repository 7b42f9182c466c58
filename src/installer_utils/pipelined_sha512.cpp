#include "installer_utils/pipelined_sha512.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace kelvra::installer_utils {

PipelinedSha512::PipelinedSha512() {
  for (std::size_t i = 0; i < kBufferCount; ++i)
    empty_.push_back({std::make_unique<char[]>(kBufferBytes), 0});
  filling_ = std::move(empty_.back());
  empty_.pop_back();
  try {
    thread_ = std::thread([this] { Hash(); });
  } catch (const std::system_error&) {
    // No thread to spare: Hand hashes on the caller's thread instead.
  }
}

PipelinedSha512::~PipelinedSha512() {
  Stop();
}

void PipelinedSha512::Update(std::string_view data) {
  while (!data.empty()) {
    const std::size_t n = std::min(data.size(), kBufferBytes - filling_.size);
    std::memcpy(filling_.bytes.get() + filling_.size, data.data(), n);
    filling_.size += n;
    data.remove_prefix(n);
    if (filling_.size == kBufferBytes) Hand(filling_);
  }
}

void PipelinedSha512::Hand(Buffer& buffer) {
  if (!thread_.joinable()) {
    sha_.Update(std::string_view(buffer.bytes.get(), buffer.size));
    buffer.size = 0;
    return;
  }
  std::unique_lock lk(mu_);
  full_.push_back(std::move(buffer));
  cv_.notify_all();
  cv_.wait(lk, [this] { return !empty_.empty(); });
  buffer = std::move(empty_.back());
  empty_.pop_back();
}

void PipelinedSha512::Hash() {
  std::unique_lock lk(mu_);
  for (;;) {
    cv_.wait(lk, [this] { return stopping_ || !full_.empty(); });
    if (full_.empty()) return;  // stopping, and everything given has been hashed
    Buffer buffer = std::move(full_.front());
    full_.pop_front();
    lk.unlock();
    sha_.Update(std::string_view(buffer.bytes.get(), buffer.size));
    buffer.size = 0;
    lk.lock();
    empty_.push_back(std::move(buffer));
    cv_.notify_all();
  }
}

void PipelinedSha512::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

platform::Sha512::Digest PipelinedSha512::Final() {
  if (filling_.size > 0) Hand(filling_);
  Stop();  // the thread hashes every full buffer before it ends
  return sha_.Final();
}

}  // namespace kelvra::installer_utils
