// The list-box stand-in: a line sink with the operations the list-box output uses, and
// counters that tests read.
#pragma once

#include <string>

namespace plex::platform {

struct ListBox;

struct ListBoxCounters {
    int adds = 0;
    int deletes = 0;
    int redraw_off = 0;
    int redraw_on = 0;
    int repaints = 0;
    int top = -1; // the line last made the top visible line
};

ListBox *ListBoxCreate();
void ListBoxDestroy(ListBox *box);

int ListBoxCount(const ListBox *box);
// The text of line i; false when there is no such line.
bool ListBoxGetText(const ListBox *box, int index, std::string *text);
bool ListBoxDelete(ListBox *box, int index);
// Adds a line at the end and returns its index.
int ListBoxAdd(ListBox *box, const std::string &text);
void ListBoxSetTop(ListBox *box, int index);
void ListBoxSetRedraw(ListBox *box, bool on);
void ListBoxRepaint(ListBox *box);
ListBoxCounters ListBoxGetCounters(const ListBox *box);

} // namespace plex::platform
