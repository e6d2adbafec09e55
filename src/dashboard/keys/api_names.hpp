#pragma once
// Where the JSON form of a session finds the names of the APIs its access rights name.
namespace orv::dashboard::keys {

// Names are read from the stored API definitions (within the session's organisation).
void UseStoredApiNames();

}  // namespace orv::dashboard::keys
