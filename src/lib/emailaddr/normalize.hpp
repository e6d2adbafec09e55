#pragma once
// The one form of an e-mail address the server accepts: lower case, without blanks, of the
// shape local@domain.tld.
#include <string>
#include <string_view>

namespace orv::emailaddr {

// The address lower-cased without blanks when it has an acceptable form, else "" (and an
// info line "Email format is invalid (<address>)").
std::string NormalizeEmail(std::string_view address);

}  // namespace orv::emailaddr
