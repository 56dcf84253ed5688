// Internal view of the catalogs, for output and traces.
#pragma once

#include <plexcore/ut/catalog.h>

namespace plex::ut {

// The entry of a number, printing nothing: NULL with error 3 when the catalog has no
// file, 8 when the file lacks the number (and NULL, error unchanged, when the file was
// never found).
msgkey *CatalogFind(XutCat cat, X_INT4 number);

// The text the catalog shows for an entry: the whole line with flag 1, else the text.
const char *CatalogDisplayText(XutCat cat, msgkey *entry);

// Whether a catalog text may be printed with the arguments its number's calls pass: no
// "%n" in any text, and for a listed number no conversion beyond or unlike its kinds.
bool CatalogTextFits(X_INT4 number, const char *text);

} // namespace plex::ut
