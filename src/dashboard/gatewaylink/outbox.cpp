#include "dashboard/gatewaylink/outbox.hpp"

#include "lib/log/logger.hpp"

namespace orv::dashboard::gatewaylink {
namespace {

// Mail services and webhook targets answer within seconds; a few senders keep up with the
// events of a busy server, and the queue absorbs bursts.
constexpr std::size_t kMailSenders = 2;
constexpr std::size_t kWebhookSenders = 4;
constexpr std::size_t kQueueLimit = 256;

}  // namespace

Outbox::Outbox(std::string what, std::size_t threads, std::size_t queue_limit)
    : what_(std::move(what)), pool_(threads, queue_limit) {}

bool Outbox::Submit(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    ++running_;
  }
  auto done = [this] {
    std::lock_guard lock(mu_);
    if (--running_ == 0) idle_.notify_all();
  };
  bool queued = pool_.TrySubmit([task = std::move(task), done] {
    task();
    done();
  });
  if (!queued) {
    orv::log::Shared()
        .WithField("prefix", "events")
        .Error("Too many at once: " + what_ + " dropped");
    done();
  }
  return queued;
}

void Outbox::WaitIdle() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

Outbox& MailOutbox() {
  static Outbox outbox("e-mail", kMailSenders, kQueueLimit);
  return outbox;
}

Outbox& WebhookOutbox() {
  static Outbox outbox("webhook", kWebhookSenders, kQueueLimit);
  return outbox;
}

}  // namespace orv::dashboard::gatewaylink
