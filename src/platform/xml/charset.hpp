#pragma once
// Text of unknown character set turned into UTF-8 the way web browsers sniff it: a byte-order
// mark, else a <meta charset> declaration within the first 1,024 bytes, else UTF-8 when the
// bytes are valid UTF-8, else Windows-1252. Names declared anywhere else (an XML
// declaration's encoding) are not consulted.
#include <string>
#include <string_view>

namespace orv::platform::xml {

// The character set the sniffing rules choose, by its canonical name ("utf-8",
// "windows-1252", "utf-16le", "utf-16be" or another name that iconv knows).
std::string SniffCharset(std::string_view bytes);

// The bytes decoded from the sniffed character set into UTF-8 (a byte-order mark dropped).
// Bytes the character set cannot decode become U+FFFD.
std::string WrappedCharsetReader(std::string_view bytes);

// An XML document's bytes in UTF-8: by its byte-order mark, else by the encoding its XML
// declaration names ("ISO-8859-1", "windows-1251", ...), else as WrappedCharsetReader reads
// them. The declaration itself is left as it stands.
std::string XmlToUtf8(std::string_view document);

}  // namespace orv::platform::xml
