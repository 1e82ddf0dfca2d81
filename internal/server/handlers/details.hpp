// Handlers of the routes of a card's details and of the projects' labels,
// each an aggregate of the details service; each parses the request (the
// {id} wildcard and the body), calls one service function and answers
// with the JSON envelope: 200 with what the service gives, else the
// service's refusal (its status and message), 400 for an id that does not
// parse or a body the decoder refuses (the decoder's text).
//   GET, POST /api/projects/{id}/labels; GET, PUT, DELETE /api/labels/{id}
//   PUT /api/issues/{id}/labels, /assignees, /due (the card with its details)
//   GET, POST /api/issues/{id}/comments; PUT, DELETE /api/comments/{id}
//   GET, POST /api/issues/{id}/checklist; PUT, DELETE /api/checklist/{id};
//   POST /api/issues/{id}/checklist/positions
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "internal/details/service.hpp"
#include "internal/server/request/request.hpp"
#include "internal/server/response/writer.hpp"

namespace internal::server::handlers {

#define BOARD_DETAILS_HANDLER(Name)                                                                   \
  struct Name {                                                                                       \
    std::shared_ptr<details::Service> service;                                                       \
    boost::asio::awaitable<void> operator()(request::Request& r, response::ResponseWriter& w) const; \
  }

BOARD_DETAILS_HANDLER(ProjectLabels);
BOARD_DETAILS_HANDLER(CreateLabel);
BOARD_DETAILS_HANDLER(FindLabel);
BOARD_DETAILS_HANDLER(UpdateLabel);
BOARD_DETAILS_HANDLER(DeleteLabel);
BOARD_DETAILS_HANDLER(SetCardLabels);
BOARD_DETAILS_HANDLER(SetAssignees);
BOARD_DETAILS_HANDLER(SetDue);
BOARD_DETAILS_HANDLER(CardComments);
BOARD_DETAILS_HANDLER(AddComment);
BOARD_DETAILS_HANDLER(EditComment);
BOARD_DETAILS_HANDLER(DeleteComment);
BOARD_DETAILS_HANDLER(CardChecklist);
BOARD_DETAILS_HANDLER(AddChecklistItem);
BOARD_DETAILS_HANDLER(UpdateChecklistItem);
BOARD_DETAILS_HANDLER(DeleteChecklistItem);
BOARD_DETAILS_HANDLER(ReorderChecklist);

#undef BOARD_DETAILS_HANDLER

}  // namespace internal::server::handlers
