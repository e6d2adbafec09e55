#pragma once
// Writes to a peer that has gone away. The process's own sockets write with MSG_NOSIGNAL, but
// the libraries it calls (the directory client, among others) write with plain write(2), and
// by default the SIGPIPE such a write raises ends the whole process. After this call the write
// fails with EPIPE instead and the caller sees an error like any other.
//
//   platform::process::IgnoreBrokenPipes();   // at start, before any thread
//
// Programs started by platform::process::Run get the default disposition back.
namespace orv::platform::process {

void IgnoreBrokenPipes();

}  // namespace orv::platform::process
