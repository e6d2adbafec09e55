/*
 * Tests parseForm on streamed bodies fed by a fake stream: forms are joined and parsed, other
 * types keep their stream, and a read that fails partway hands its error code back.
 */
#include "gatewaylib/middleware/parse_form.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace orv::gatewaylib::middleware {
namespace {

// A streamed body handed out in the pieces given, then ended (or cut with `failure`).
class PiecesBody : public platform::http::RequestBody {
 public:
  explicit PiecesBody(std::deque<std::string> pieces, std::optional<Error> failure = {})
      : pieces_(std::move(pieces)), failure_(std::move(failure)) {}
  // Each call delivers one piece synchronously. Once the pieces run out, it delivers the failure
  // if one was given, else an empty view, which marks the end of the body.
  void Read(std::function<void(Result<std::string_view>)> deliver) override {
    if (pieces_.empty()) {
      if (failure_) return deliver(std::unexpected(*failure_));
      return deliver(std::string_view{});
    }
    // The piece moves into a member because deliver gets only a view, which must not point into
    // the element popped on the next line.
    current_ = std::move(pieces_.front());
    pieces_.pop_front();
    deliver(std::string_view(current_));
  }
  const platform::http::Headers& Trailers() const override { return trailers_; }

 private:
  std::deque<std::string> pieces_;
  std::optional<Error> failure_;
  std::string current_;
  platform::http::Headers trailers_;
};

platform::http::Request Posted(std::string content_type, std::shared_ptr<PiecesBody> body) {
  platform::http::Request request;
  request.method = "POST";
  request.headers.Set("Content-Type", content_type);
  request.body_stream = std::move(body);
  return request;
}

TEST(ParseForm, AStreamedFormIsParsedAndItsBodyKeptWhole) {
  for (std::string type :
       {"application/x-www-form-urlencoded", "application/x-www-form-urlencoded; charset=utf-8"}) {
    // The body is cut after the first "&", so the expected text shows that the pieces are joined
    // in order with nothing added or lost.
    auto request = Posted(type, std::make_shared<PiecesBody>(
                                    std::deque<std::string>{"name=a%20b&", "colour=red&name=c"}));
    ASSERT_TRUE(parseForm(request)) << type;
    EXPECT_EQ(request.body, "name=a%20b&colour=red&name=c") << type;
    EXPECT_EQ(request.body_stream, nullptr) << type;
    // The repeated name keeps both values in body order, and %20 is decoded in the form while the
    // body keeps it as sent.
    EXPECT_EQ(request.PostForm().at("name"), (std::vector<std::string>{"a b", "c"})) << type;
    EXPECT_EQ(request.FormValue("colour"), "red") << type;
  }
}

TEST(ParseForm, OtherBodiesStayStreamedAndAFailedReadCarriesItsCode) {
  auto json = std::make_shared<PiecesBody>(std::deque<std::string>{"{}"});
  auto request = Posted("application/json", json);
  ASSERT_TRUE(parseForm(request));
  EXPECT_EQ(request.body_stream, json);
  EXPECT_TRUE(request.PostForm().empty());

  // One piece, "a=1", arrives before the 413, so the empty body checked below shows that a partial
  // read is not stored.
  auto too_large = Posted("application/x-www-form-urlencoded",
                          std::make_shared<PiecesBody>(
                              std::deque<std::string>{"a=1"},
                              Error("request body too large", ErrorKind::kInvalidArgument, 413)));
  auto refused = parseForm(too_large);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, 413);
  EXPECT_TRUE(too_large.body.empty());
}

}  // namespace
}  // namespace orv::gatewaylib::middleware
