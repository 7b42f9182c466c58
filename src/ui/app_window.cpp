/*
 * Sizes the installer window to its row count under one lock and places it on the first fit.
 */
#include "ui/app_window.h"

#include <utility>

namespace kelvra::ui {

// Three rows give 200 + 42*3 = 326.
int windowHeightForApps(std::size_t count) { return 200 + 42 * static_cast<int>(count); }

void AppWindow::Set(std::shared_ptr<shell::Window> window) {
  std::lock_guard lock(mu_);
  window_ = std::move(window);
}

void AppWindow::FitToApps(std::size_t count) {
  std::lock_guard lock(mu_);
  if (!window_) return;
  const int height = windowHeightForApps(count);
  shell::Bounds bounds = window_->GetBounds();
  if (bounds.height != height) {
    bounds.height = height;
    window_->SetBounds(bounds);
  }
  // Only a fit made once a window exists counts as the first.
  if (!placed_) {
    placed_ = true;
    window_->Centre();
    window_->SetTitle(title_);
    window_->Focus();
  }
}

}  // namespace kelvra::ui
