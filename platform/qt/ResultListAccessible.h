// What screen readers see of the Files found list: a list whose items are its shown rows.
#pragma once

namespace trovix::qt {

class QtResultList;

// Installs, once, the accessible interface of every QtResultList.
void InstallResultListAccessible();
// The rows are gone: the items made for them are dropped.
void ResultListCleared(QtResultList& list);
// The selection moved to `row` (-1: none).
void ResultListSelected(QtResultList& list, int row);

}  // namespace trovix::qt
