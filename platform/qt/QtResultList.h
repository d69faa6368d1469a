// The Files found list: a model over one byte arena (no string object per entry) and a view
// that draws only the rows it shows, with uniform row heights, tab stops and the horizontal
// scroll range the engine sets.
#pragma once

#include <QAbstractListModel>
#include <QAbstractScrollArea>
#include <QMimeData>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/Controls.h"

namespace trovix::qt {

// Entries the list takes before it refuses more.
inline constexpr std::size_t kFilesListCapacity = 2'000'000;

// The entries. The arena grows in blocks, so adding never copies what is kept. Rows reach
// the model's clients in batches: Publish() announces every entry added since the last
// batch with one notification.
class ResultListModel final : public QAbstractListModel {
  Q_OBJECT
 public:
  explicit ResultListModel(std::size_t capacity, QObject* parent = nullptr);

  // What the engine sees.
  int Count() const { return int(entries_.size()); }
  int Add(std::string_view text);  // -1 once the capacity is reached
  std::string_view Text(int index) const;
  std::uint32_t Data(int index) const;
  void SetData(int index, std::uint32_t data);
  void Clear();
  void Publish();
  // Bytes held by the arena and the index, for the memory benchmark.
  std::size_t MemoryUsed() const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  struct Entry {
    std::uint32_t block;
    std::uint32_t offset;
    std::uint32_t length;
    std::uint32_t data;
  };
  static constexpr std::size_t kBlockSize = std::size_t(1) << 20;
  std::size_t capacity_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t blockUsed_ = kBlockSize;  // bytes used in the last block
  std::vector<Entry> entries_;
  int published_ = 0;  // rows announced to the clients
};

// The list box. One selection at most; a click selects, a double-click is reported. A right
// click on an entry, Shift+F10 and the Menu key ask for the entry's context menu, and an
// entry dragged out carries what dragData makes of it.
class QtResultList final : public QAbstractScrollArea, public ResultListControl {
  Q_OBJECT
 public:
  explicit QtResultList(QWidget* parent = nullptr, std::size_t capacity = kFilesListCapacity);

  int AddString(std::string_view text) override;
  int Count() const override { return model_.Count(); }
  std::string GetString(int index) const override;
  int GetStringLength(int index) const override;
  void SetItemData(int index, std::uint32_t data) override;
  std::uint32_t GetItemData(int index) const override;
  std::int64_t GetHorizontalExtent() const override { return extent_; }
  void SetHorizontalExtent(std::int64_t extent) override;
  int GetSelIndex() const override { return selection_; }
  void SetSelIndex(int index) override;
  void ClearSelection() override { SetSelIndex(-1); }
  void ClearList() override;
  void Enable(bool enable) override { setEnabled(enable); }
  bool IsEnabled() const override { return isEnabled(); }

  // Shows what was added since the last call, and the extent set since: one model
  // notification, one repaint.
  void Publish();
  // Tab stops every `pixels` pixels.
  void SetTabStop(int pixels);
  int RowHeight() const;
  // The shown text of a row, as drawn.
  QString RowText(int index) const;
  ResultListModel& model() { return model_; }
  // The first row shown.
  int TopRow() const;
  void ScrollTo(int index);
  // Where a context menu asked for from the keyboard opens: below the selected row, or at
  // the top of the list without a selection (global coordinates).
  QPoint KeyboardMenuPoint() const;

  // What a drag of entry `row` carries; none (or no function): the entry is not dragged.
  std::function<QMimeData*(int row)> dragData;

 signals:
  void doubleClicked();
  void selectionChanged();
  // The context menu of the selected entry (if any) is asked for, at `globalPos`.
  void contextMenuRequested(QPoint globalPos);
  // A drag of an entry has started; its data is `data`.
  void dragStarted(const QMimeData* data);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void UpdateScrollRanges();
  int RowsShown() const;
  int RowAt(int y) const;

  ResultListModel model_;
  std::int64_t extent_ = 0;
  bool rangesStale_ = false;  // the extent changed since the scroll ranges were set
  int selection_ = -1;
  int tabStop_ = 48;
  int pressRow_ = -1;  // the row a left press landed on, while the button is held
  QPoint pressAt_;
};

}  // namespace trovix::qt
