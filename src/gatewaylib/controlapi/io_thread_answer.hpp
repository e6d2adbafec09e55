#pragma once
// A control API request served on the I/O thread that read it answers later: once the replies
// of its Redis commands are in (on that thread), or once a worker has done what may wait.
//
//   if (!OnIoThread(request)) ...                        // a worker, or no server at all
//   LaterAnswer later(request, response);                // the answer is given later
//   later.Give(answer);                                  // from a reply's completion
//   AnswerOnWorker(request, response, [&] { DoJSONWrite(response, HandleIt()); });
#include <functional>
#include <memory>

#include "gatewaylib/controlapi/reply.hpp"
#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::controlapi {

// Whether the request is being served on the I/O thread that read it (never on a worker, and
// never for a request made by hand), with an answer that can be given later.
bool OnIoThread(const platform::http::Request& request, const platform::http::Response& response);

// The answer of such a request, to be given once from whichever thread; the request and its
// answer stay put until then.
class LaterAnswer {
 public:
  LaterAnswer(platform::http::Request& request, platform::http::Response& response);
  // The JSON answer goes out (the memory a large one took given back first).
  void Give(const Answer& answer);

 private:
  platform::http::Request& request_;
  platform::http::Response& response_;
  std::shared_ptr<platform::http::AnswerCompletion> completion_;
};

// Runs `work`, which writes the answer, on a worker and gives that answer once it returns; when
// the workers' queue refuses it, 503 is answered at once, as the server answers a request it
// cannot hand to a worker.
void AnswerOnWorker(platform::http::Request& request, platform::http::Response& response,
                    std::function<void()> work);

}  // namespace orv::gatewaylib::controlapi
