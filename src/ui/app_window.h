// The installer's one window as the list sees it: sized to the rows, and centred, titled and
// focused the first time.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "shell/window.h"

namespace kelvra::ui {

// Window height for a number of app rows, in device-independent pixels.
int windowHeightForApps(std::size_t count);

class AppWindow {
 public:
  explicit AppWindow(std::string title) : title_(std::move(title)) {}

  // Set once the window exists; sizing before that does nothing.
  void Set(std::shared_ptr<shell::Window> window);
  // Fits the window to `count` rows; centres, titles and focuses it the first time.
  void FitToApps(std::size_t count);

 private:
  const std::string title_;
  std::mutex mu_;  // the handle and placed_; held for a whole sizing
  std::shared_ptr<shell::Window> window_;
  bool placed_ = false;
};

}  // namespace kelvra::ui
