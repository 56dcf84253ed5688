// List-box stand-in.
#include "platform/listbox.h"

#include <vector>

namespace plex::platform {

// The header only declares this type, so callers reach the lines and counters through the
// functions below.
struct ListBox {
    std::vector<std::string> lines;
    ListBoxCounters counters;
};

ListBox *ListBoxCreate() {
    return new ListBox;
}
void ListBoxDestroy(ListBox *box) {
    delete box;
}

int ListBoxCount(const ListBox *box) {
    return static_cast<int>(box->lines.size());
}

// On failure the caller's string keeps its old value.
bool ListBoxGetText(const ListBox *box, int index, std::string *text) {
    if (index < 0 || index >= ListBoxCount(box))
        return false;
    *text = box->lines[static_cast<size_t>(index)];
    return true;
}

bool ListBoxDelete(ListBox *box, int index) {
    if (index < 0 || index >= ListBoxCount(box))
        return false;
    box->lines.erase(box->lines.begin() + index);
    box->counters.deletes++;
    return true;
}

int ListBoxAdd(ListBox *box, const std::string &text) {
    box->lines.push_back(text);
    box->counters.adds++;
    return ListBoxCount(box) - 1;
}

void ListBoxSetTop(ListBox *box, int index) {
    box->counters.top = index;
}

// Counts the calls and keeps no on/off state, so adds and deletes work the same either way.
void ListBoxSetRedraw(ListBox *box, bool on) {
    if (on)
        box->counters.redraw_on++;
    else
        box->counters.redraw_off++;
}

void ListBoxRepaint(ListBox *box) {
    box->counters.repaints++;
}

ListBoxCounters ListBoxGetCounters(const ListBox *box) {
    return box->counters;
}

} // namespace plex::platform
