/*
 * Builds the HTTP route table by adding rows to a router, each pairing a method and path pattern
 * with the access it asks for and the handler that answers. The functions are grouped by the store
 * or service their handlers need, not strictly by path, so rows under /api/issues and
 * /api/projects come from several of them. A caller gets just the groups it registers. The
 * handlers are built once, at registration, and hold what they were given for later requests.
 */
#include "internal/server/routes.hpp"

#include "internal/server/handlers/account.hpp"
#include "internal/server/handlers/board.hpp"
#include "internal/server/handlers/details.hpp"
#include "internal/server/handlers/issue.hpp"
#include "internal/server/handlers/live.hpp"
#include "internal/server/handlers/openapi.hpp"
#include "internal/server/handlers/project.hpp"
#include "internal/server/handlers/status.hpp"

namespace internal::server {

// Changing projects asks kAdmin, a different level from the kEdit that changes to statuses and
// issues ask. The repository is passed on without a move because each following row needs it too.
void RegisterProjectRoutes(Mux& mux, database::Context ctx,
                           std::shared_ptr<repository::project::Repository> repository) {
  mux.Handle("GET /api/projects", Access::kRead, handlers::FindProjects{ctx, repository});
  mux.Handle("GET /api/projects/{id}", Access::kRead, handlers::FindProjectByID{ctx, repository});
  mux.Handle("POST /api/projects", Access::kAdmin, handlers::CreateProject{ctx, repository});
  mux.Handle("PUT /api/projects/{id}", Access::kAdmin, handlers::UpdateProject{ctx, repository});
  mux.Handle("DELETE /api/projects/{id}", Access::kAdmin, handlers::DeleteProject{ctx, repository});
}

// The list pattern ends in a slash while the create pattern does not, unlike the project rows,
// where both are /api/projects. The two spellings are separate patterns, so changing one changes
// which paths clients can use.
void RegisterStatusRoutes(Mux& mux, database::Context ctx,
                          std::shared_ptr<repository::status::Repository> repository) {
  mux.Handle("GET /api/statuses/", Access::kRead, handlers::FindStatuses{ctx, repository});
  mux.Handle("GET /api/statuses/{id}", Access::kRead, handlers::FindStatusById{ctx, repository});
  mux.Handle("POST /api/statuses", Access::kEdit, handlers::CreateStatus{ctx, repository});
  mux.Handle("PUT /api/statuses/{id}", Access::kEdit, handlers::UpdateStatus{ctx, repository});
  // No POST row here ends in {id}, so the fixed word positions does not compete with a wildcard
  // for the same method.
  mux.Handle("POST /api/statuses/positions", Access::kEdit, handlers::UpdateStatusPositions{ctx, repository});
  mux.Handle("DELETE /api/statuses/{id}", Access::kEdit, handlers::DeleteStatus{ctx, repository});
}

// Follows the pattern of the status rows: a trailing slash on the list, none on the create, and
// positions as a POST of its own.
void RegisterIssueRoutes(Mux& mux, database::Context ctx,
                         std::shared_ptr<repository::issue::Repository> repository) {
  mux.Handle("GET /api/issues/", Access::kRead, handlers::FindIssues{ctx, repository});
  mux.Handle("GET /api/issues/{id}", Access::kRead, handlers::FindIssuesByID{ctx, repository});
  mux.Handle("POST /api/issues", Access::kEdit, handlers::CreateIssues{ctx, repository});
  mux.Handle("PUT /api/issues/{id}", Access::kEdit, handlers::UpdateIssue{ctx, repository});
  mux.Handle("POST /api/issues/positions", Access::kEdit, handlers::UpdatePositions{ctx, repository});
  mux.Handle("DELETE /api/issues/{id}", Access::kEdit, handlers::DeleteIssues{ctx, repository});
}

// Uses the same repository type as the status routes but is a separate registration, so a router
// that should offer column limits needs both calls.
void RegisterStatusLimitRoutes(Mux& mux, database::Context ctx,
                               std::shared_ptr<repository::status::Repository> repository) {
  mux.Handle("PUT /api/statuses/{id}/limit", Access::kEdit, handlers::SetStatusLimit{ctx, repository});
}

// The meaning of {id} changes with the path: in /api/issues/7/labels the 7 is an issue, in
// /api/labels/7 it is a label. Collections are reached through their project or issue, while a
// single label, comment or checklist item is addressed by its own id.
void RegisterDetailRoutes(Mux& mux, std::shared_ptr<details::Service> service) {
  using namespace handlers;
  // A short alias that keeps the table readable; the handlers are built from the shared pointer
  // itself, so they do not depend on this reference after the function returns.
  const auto& s = service;
  mux.Handle("GET /api/projects/{id}/labels", Access::kRead, ProjectLabels{s});
  mux.Handle("POST /api/projects/{id}/labels", Access::kEdit, CreateLabel{s});
  mux.Handle("GET /api/labels/{id}", Access::kRead, FindLabel{s});
  mux.Handle("PUT /api/labels/{id}", Access::kEdit, UpdateLabel{s});
  mux.Handle("DELETE /api/labels/{id}", Access::kEdit, DeleteLabel{s});
  // This is about which labels a card carries, while the PUT on /api/labels/{id} above changes a
  // label itself.
  mux.Handle("PUT /api/issues/{id}/labels", Access::kEdit, SetCardLabels{s});
  mux.Handle("PUT /api/issues/{id}/assignees", Access::kEdit, SetAssignees{s});
  mux.Handle("PUT /api/issues/{id}/due", Access::kEdit, SetDue{s});
  mux.Handle("GET /api/issues/{id}/comments", Access::kRead, CardComments{s});
  mux.Handle("POST /api/issues/{id}/comments", Access::kEdit, AddComment{s});
  mux.Handle("PUT /api/comments/{id}", Access::kEdit, EditComment{s});
  mux.Handle("DELETE /api/comments/{id}", Access::kEdit, DeleteComment{s});
  mux.Handle("GET /api/issues/{id}/checklist", Access::kRead, CardChecklist{s});
  mux.Handle("POST /api/issues/{id}/checklist", Access::kEdit, AddChecklistItem{s});
  // Reordering goes through the issue because it concerns the list as a whole, while the two rows
  // below work on one item.
  mux.Handle("POST /api/issues/{id}/checklist/positions", Access::kEdit, ReorderChecklist{s});
  mux.Handle("PUT /api/checklist/{id}", Access::kEdit, UpdateChecklistItem{s});
  mux.Handle("DELETE /api/checklist/{id}", Access::kEdit, DeleteChecklistItem{s});
}

// The two directions ask for different access: export counts as reading, but import asks kAdmin,
// as changes to projects do.
void RegisterBoardRoutes(Mux& mux, database::Context ctx, std::shared_ptr<repository::board::Repository> repository) {
  mux.Handle("GET /api/export", Access::kRead, handlers::Export{ctx, repository});
  mux.Handle("POST /api/import", Access::kAdmin, handlers::Import{ctx, repository});
}

// The hub and the access service are each used by one row, so they are moved into its handler.
// access may be null, which is its default in the declaration.
void RegisterLiveRoutes(Mux& mux, database::Context ctx, std::shared_ptr<database::Client> client,
                        std::shared_ptr<events::Hub> hub, std::uint32_t max_streams,
                        std::shared_ptr<access::Service> access) {
  // The StreamPlaces object is made once here and shared through its pointer, so max_streams is
  // one limit for the whole route and not one per request or per reader.
  mux.Handle("GET /api/events", Access::kRead,
             handlers::Events{std::move(hub), std::make_shared<handlers::StreamPlaces>(max_streams), std::move(access)});
  // Open to callers without an account, so a health probe needs no credentials.
  mux.Handle("GET /healthz", Access::kOpen, handlers::Health{ctx, std::move(client)});
}

// The handler takes no context or store, so this registration does not depend on the database.
void RegisterDocumentRoutes(Mux& mux) {
  mux.Handle("GET /api/openapi.json", Access::kRead, handlers::OpenApi{});
}

}  // namespace internal::server

namespace internal::server {

// Access follows who must be able to call. The kOpen rows serve people who have no session yet:
// asking about the session, signing in, creating the first account and accepting a link. The kSelf
// rows concern the caller's own session, password and tokens, and the kAccounts rows manage other
// people's accounts and memberships. Tightening a kOpen row would lock out the callers it exists
// for.
void RegisterAccountRoutes(Mux& mux, std::shared_ptr<access::Service> service, bool trust_proxy) {
  using namespace handlers;
  const auto& s = service;
  // Passed unchanged to each handler below, so they all treat a proxy in front of the server the
  // same way.
  const bool p = trust_proxy;
  mux.Handle("GET /api/session", Access::kOpen, GetSession{s, p});
  mux.Handle("POST /api/session", Access::kOpen, SignIn{s, p});
  mux.Handle("DELETE /api/session", Access::kSelf, SignOut{s, p});
  mux.Handle("POST /api/accounts/first", Access::kOpen, CreateFirstAccount{s, p});
  mux.Handle("POST /api/account/link", Access::kOpen, AcceptLink{s, p});
  mux.Handle("PUT /api/account/password", Access::kSelf, ChangePassword{s, p});
  mux.Handle("GET /api/account/tokens", Access::kSelf, ListTokens{s, p});
  mux.Handle("POST /api/account/tokens", Access::kSelf, CreateToken{s, p});
  // Here {id} is a token, not an account: the path says /api/account, in the singular, for the
  // caller's own things and /api/accounts for managing accounts.
  mux.Handle("DELETE /api/account/tokens/{id}", Access::kSelf, RevokeToken{s, p});
  mux.Handle("GET /api/accounts", Access::kAccounts, ListAccounts{s, p});
  mux.Handle("POST /api/accounts", Access::kAccounts, InviteAccount{s, p});
  mux.Handle("PUT /api/accounts/{id}/role", Access::kAccounts, SetAccountRole{s, p});
  mux.Handle("POST /api/accounts/{id}/deactivate", Access::kAccounts, DeactivateAccount{s, p});
  mux.Handle("POST /api/accounts/{id}/activate", Access::kAccounts, ActivateAccount{s, p});
  mux.Handle("POST /api/accounts/{id}/reset", Access::kAccounts, ResetPassword{s, p});
  // Registered here and not with the issue rows because its handler needs the access service,
  // which RegisterIssueRoutes does not receive.
  mux.Handle("GET /api/issues/{id}/creator", Access::kRead, IssueCreator{s, p});
  // Asks kAccounts even for reading, unlike the other GET rows under /api/projects, which ask
  // kRead.
  mux.Handle("GET /api/projects/{id}/members", Access::kAccounts, ProjectMembers{s, p});
  mux.Handle("PUT /api/projects/{id}/members", Access::kAccounts, SetProjectMembers{s, p});
  // Readers may call this one, while the full list at /api/accounts asks kAccounts.
  mux.Handle("GET /api/people", Access::kRead, People{s, p});
}

}  // namespace internal::server
