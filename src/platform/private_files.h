#pragma once
// The agent's files hold car numbers, driver names, report addresses and crash records, on PCs
// that several accounts share: its folders are the user's alone (0700 on Linux) and its files too
// (0600), as browsers keep their profiles. One rule, called where each store makes its files.

#include <QString>

namespace private_files {

// Makes the folder and the folders above it that are missing, each the user's alone. A folder
// of the agent's own (under its data or settings folder) that an earlier version left open is
// narrowed too; any other folder that exists already is left as it is. True when the folder
// exists afterwards.
bool makeFolder(const QString& folder);
// Narrows an existing file to the user alone.
void restrict(const QString& file);
// A database and the companions SQLite keeps beside it (-wal, -shm, -journal): made, empty and
// private, when it is missing, so that the companions SQLite makes later take its mode; narrowed
// when an earlier version left them open.
void prepareDatabase(const QString& path);

}  // namespace private_files
