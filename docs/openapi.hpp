// The OpenAPI 3.1 description of the board's HTTP API, built into the
// executable from docs/openapi.json (docs/generate.cmake), served as
// GET /api/openapi.json. Every route the router knows is described there and
// its examples are real answers: tests/openapi.test.cpp holds both to it.
#pragma once

#include <string_view>

namespace docs {

// OpenApi is the document's bytes, exactly as in the file.
std::string_view OpenApi();

}  // namespace docs
