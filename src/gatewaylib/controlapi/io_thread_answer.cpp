/*
 * Gives answers after the handler has returned, either from a completion or from a worker. Taking
 * the completion marks the answer as pending, and completing it is the last step on each path,
 * after the response is written.
 */
#include "gatewaylib/controlapi/io_thread_answer.hpp"

#include <boost/asio/io_context.hpp>

#include "platform/http/message/returning_memory.hpp"

namespace orv::gatewaylib::controlapi {

bool OnIoThread(const platform::http::Request& request, const platform::http::Response& response) {
  // The null test must come first, as a request without an I/O context has no executor to ask.
  return request.io_context != nullptr &&
         request.io_context->get_executor().running_in_this_thread() &&
         response.CanAnswerLater();
}

LaterAnswer::LaterAnswer(platform::http::Request& request, platform::http::Response& response)
    : request_(request), response_(response), completion_(response.AnswerLater()) {}

void LaterAnswer::Give(const Answer& answer) {
  DoJSONWrite(response_, answer);
  platform::http::ReturnMemoryAfter(request_, response_);
  // Comes last, because the request and response are promised to stay put just until the answer is
  // given.
  completion_->Complete();
}

void AnswerOnWorker(platform::http::Request& request, platform::http::Response& response,
                    std::function<void()> work) {
  auto completion = response.AnswerLater();
  // The request and response are captured by reference and stay put until completion, while the
  // completion is shared by copy.
  auto task = [&request, &response, completion, work = std::move(work)] {
    work();
    platform::http::ReturnMemoryAfter(request, response);
    completion->Complete();
  };
  if (completion->RunOnWorker(std::move(task))) return;
  const std::string_view status_text = platform::http::StatusText(503);
  // The queue refused the task, so the answer is written here from a blank response.
  response.Reset();
  response.Header().Set("Content-Type", "text/plain; charset=utf-8");
  response.WriteHeader(503);
  response.Write("503 " + std::string(status_text));
  completion->Complete();
}

}  // namespace orv::gatewaylib::controlapi
