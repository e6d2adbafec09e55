/*
 * Reads a whole HTTP/1.x answer by driving the incremental upstream parser over the text. Each
 * turn of the loop drops the bytes the parser used and acts on the step it reports, until the end
 * or an error returns.
 */
#include "platform/http/client/response_text.hpp"

#include "platform/http/client/upstream_response_parser.hpp"

namespace orv::platform::http {

Result<ResponseText> ParseResponseText(std::string_view text, bool head_request) {
  // 1 << 20 is 1048576 bytes, the limit given to the parser for the head; the body is not measured
  // against it here.
  constexpr std::size_t kMostHeadBytes = 1 << 20;
  detail::UpstreamResponseParser parser(kMostHeadBytes);
  parser.Start(head_request);
  ResponseText out;
  using Step = detail::UpstreamResponseParser::Step;
  for (;;) {
    std::size_t used = 0;
    Step step = parser.Parse(text, used);
    text.remove_prefix(used);
    // Every byte is here: a parser that can take no more has seen the end.
    if (step == Step::kNeedMore && (text.empty() || used == 0)) step = parser.AtEnd();
    switch (step) {
      case Step::kNeedMore:
        continue;
      case Step::kHead: {
        const auto& head = parser.head();
        if (head.status / 100 == 1) continue;  // an interim head: the answer follows
        out.status = head.status;
        out.reason = head.reason;
        for (const auto& field : head.headers.All()) out.headers.Add(field.name, field.value);
        continue;
      }
      case Step::kBody:
        // Appended, since a body can come in several pieces, one for each such step.
        out.body.append(parser.piece());
        continue;
      case Step::kEnd:
        return out;
      case Step::kError:
        // The parser's own text is preferred; the general one stands in when it gives none.
        return Fail(parser.error().empty() ? "answer cut short" : parser.error(),
                    ErrorKind::kProtocol);
    }
  }
}

}  // namespace orv::platform::http
