// Projects and the request bodies that create and change them.
// Names and texts here are part of the published behaviour: see README.md, "Names and messages kept as published".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace internal::project {

struct Project {
  std::uint32_t ID = 0;
  std::string Name;
  std::optional<std::string> Description;  // absent when the column is NULL
  std::string Key;
  bool operator==(const Project&) const = default;
};

struct CreateProjectDTO {
  std::string Name;
  std::string Description;
  bool operator==(const CreateProjectDTO&) const = default;
};

struct UpdateProjectDTO {
  std::string Name;
  std::string Description;
  bool operator==(const UpdateProjectDTO&) const = default;
};

}  // namespace internal::project
