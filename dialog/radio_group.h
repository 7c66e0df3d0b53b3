// A group box whose radio buttons form one choice, read and set by item index
// (-1: no item chosen). The items are the group's radio buttons in the order
// of the form's description.
#pragma once

#include <QGroupBox>

class QButtonGroup;
class QRadioButton;

namespace backup {

class TRadioGroup : public QGroupBox {
    Q_OBJECT

public:
    explicit TRadioGroup(QWidget* parent = nullptr);

    int Count() const;
    int ItemIndex() const;
    // Chooses item index; -1 (or any value outside the items) chooses none.
    void SetItemIndex(int index);
    QRadioButton* Item(int index) const;

signals:
    // The chosen item changed, by the user or by the program.
    void Click();

protected:
    void childEvent(QChildEvent* event) override;

private:
    void CollectItems() const;

    // Declared ahead of group_: creating the group already sends a child event.
    mutable bool collected_ = false;
    mutable int last_ = -1;  // the item index last announced by Click
    QButtonGroup* group_;
};

}  // namespace backup
