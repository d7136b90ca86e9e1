#pragma once
// Immich's OpenAPI description as a checker: whether a request names a path
// and method of the API with declared, valid parameters and body, and whether
// an answer has the shape the description gives for its status. Schemas are
// OpenAPI 3.0; they are turned into JSON Schema draft 7 for valijson
// (nullable becomes a null type, $ref points into definitions, boolean
// exclusive bounds become numbers, the formats date and date-time become
// patterns and the others are dropped).
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/error.hpp"

namespace valijson {
class Schema;
class Validator;
}

namespace tavlo::doubles {

class OpenApi {
 public:
  struct Operation {
    std::string id;      // operationId
    std::string method;  // upper case
    std::string path;    // "/api/assets/{id}"
    std::vector<std::string> segments;  // after "/", "" where a parameter stands
    std::vector<std::string> path_params;
    int literal_segments = 0;
    const nlohmann::json* spec = nullptr;
  };
  struct RequestFindings {
    const Operation* operation = nullptr;
    std::vector<std::string> problems;
    std::vector<std::string> undeclared_query;  // query keys the operation does not declare
  };

  static Result<std::shared_ptr<OpenApi>> Load(const std::string& path);
  // The same description for every caller of the process, read on first use.
  static Result<std::shared_ptr<OpenApi>> Shared(const std::string& path);
  ~OpenApi();

  const nlohmann::json& Document() const { return doc_; }
  // The operation of a method and path (path from "/api" on, no query).
  const Operation* Find(std::string_view method, std::string_view path) const;
  const std::vector<Operation>& Operations() const { return operations_; }

  RequestFindings CheckRequest(std::string_view method, std::string_view path, std::string_view raw_query,
                               std::string_view content_type, const std::string& body) const;
  // Problems of an answer; error statuses that the description leaves out pass.
  std::vector<std::string> CheckResponse(std::string_view method, std::string_view path, int status,
                                         std::string_view content_type, const std::string& body) const;
  // Problems of a document against one component schema, e.g. "AssetResponseDto".
  std::vector<std::string> CheckComponent(const std::string& name, const nlohmann::json& value) const;

 private:
  OpenApi();
  // Problems of a value against an OpenAPI schema found at `where` (a cache key).
  std::vector<std::string> Validate(const std::string& where, const nlohmann::json& schema,
                                    const nlohmann::json& value) const;
  nlohmann::json Resolve(const nlohmann::json& schema) const;

  nlohmann::json doc_;
  nlohmann::json definitions_;
  std::vector<Operation> operations_;
  mutable std::mutex mu_;
  mutable std::map<std::string, std::shared_ptr<valijson::Schema>> compiled_;
  // Keeps its compiled patterns between checks; used under mu_.
  std::unique_ptr<valijson::Validator> validator_;
};

// Immich's OpenAPI file: $TAVLO_IMMICH_OPENAPI, else the shared copy beside
// the repository (<source>/../shared/immich-api/immich-openapi-specs.json).
std::string DefaultOpenApiPath(const std::string& source_dir);

}  // namespace tavlo::doubles
