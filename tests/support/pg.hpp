// A throwaway PostgreSQL cluster for tests: made in a fresh temporary folder
// on a free loopback port, removed when the object goes away.
#pragma once

#include <string>

namespace tests::support {

class TempCluster {
 public:
  // Starts the cluster and creates the database "board", with the schema
  // made by the migrations of db/migrations (when schema is true), run by
  // the code the server runs at start. Aborts the test binary with a message
  // when the cluster cannot be started or migrated.
  explicit TempCluster(bool schema = true);
  ~TempCluster();
  TempCluster(const TempCluster&) = delete;
  TempCluster& operator=(const TempCluster&) = delete;

  int port() const { return port_; }
  const std::string& dir() const { return dir_; }
  // A keyword/value connection string for the database "board".
  std::string ConnString() const;
  // Runs SQL through psql on the database "board"; returns psql's exit status.
  int Psql(const std::string& sql) const;
  // Runs SQL and returns psql's unaligned, tuples-only output.
  std::string PsqlOut(const std::string& sql) const;
  // Dump is pg_dump's text of the database "board" with the extra options
  // (e.g. "--schema-only -T schema_migrations"), without the lines that
  // differ from one run to the next (the tool's version and random keys).
  std::string Dump(const std::string& options = "") const;
  // Stops and starts the server again on the same port.
  void Stop();
  void Start();

 private:
  std::string dir_;
  int port_ = 0;
};

// FreePort asks the kernel for a loopback port that is free right now.
int FreePort();

// SourceDir is the project's top folder.
std::string SourceDir();

}  // namespace tests::support
