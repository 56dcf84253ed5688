// Internal view of the header string tables: setting up and freeing a connection's record.
#pragma once

#include <plexcore/msg/hdrstr.h>

namespace plex::msg {

// Three tables of 4 buckets over the caller's counter; false with 30 when refused (the
// record is then left empty).
bool HeaderStrTablesInit(XmsgHeaderStrTables *tables, X_INT4 *counter) noexcept;
// Frees the tables and every name they hold, and empties the record.
void HeaderStrTablesFree(XmsgHeaderStrTables *tables) noexcept;

} // namespace plex::msg
