#pragma once
// The portal generation read for a portal page on the listener's I/O thread, over the thread's
// own pipelined Redis connection (part of the session read-ahead's preparation, see
// session_read_ahead.hpp), before the request is handed on. A page whose route has a check
// (web::PortalPageCheck, see web::Registry) that says yes for the generation read is answered
// on the I/O thread itself; every other request, and every request whose read failed, goes to
// a worker as it would have without the read.
//
// Read ahead: GET requests whose route is marked web::kReadsPortalGeneration, while the
// session store (where the generation counter lives) is a single Redis node over plain TCP.
#include <memory>
#include <string>

#include "dashboard/access/read_ahead_parts.hpp"
#include "platform/http/message/message.hpp"
#include "platform/http/server/server.hpp"

namespace orv::dashboard::access {

class PortalGenerationRead;

// One I/O thread's reads of the portal generation.
class PortalPageReads {
 public:
  PortalPageReads();
  ~PortalPageReads();
  // Begins the read for `request` when its route asks for one and takes `held`; false (and
  // nothing sent) otherwise.
  bool Prepare(platform::http::Request& request, platform::http::HeldRequest& held,
               ReadAheadConnection& connection);

 private:
  ReadAheadPool<PortalGenerationRead> reads_;
  std::string command_;  // the GET in RESP form, for the connection of this generation
  std::uint64_t command_generation_ = 0;
};

// What the page's check held for the request it let answer on the I/O thread; null when
// none did (see HeldForAnswer).
const platform::http::Prepared* HeldForPortalPage(const platform::http::Request& request);

}  // namespace orv::dashboard::access
