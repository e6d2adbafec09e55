#include "dashboard/services/instrument.hpp"

#include <string>

namespace orv::dashboard::services {

instrument::Stream& Instrument() {
  static instrument::Stream stream;
  return stream;
}

void RecordSignIn(std::string_view job, std::string_view org_id) {
  auto& stream = Instrument();
  if (!stream.HasSinks()) return;
  const auto signed_in = stream.NewJob(job);
  signed_in.Event("LoggedInCount");
  // Organisation ids are 24 characters: the name fits the buffer of each thread after its
  // first sign-in, so recording allocates nothing.
  thread_local std::string event;
  event.assign(org_id).append(".LoggedIn");
  signed_in.Event(event);
}

}  // namespace orv::dashboard::services
