/*
 * Maps item indexes to the ids of a button group. Child events only mark the mapping stale, and
 * the next access rebuilds it through CollectItems. Toggles are compared with last_, so Click
 * reports a changed index and not each button's toggle.
 */
#include "radio_group.h"

#include <QButtonGroup>
#include <QChildEvent>
#include <QRadioButton>

namespace backup {

TRadioGroup::TRadioGroup(QWidget* parent) : QGroupBox(parent), group_(new QButtonGroup(this))
{
    // Moving from item 0 to 2 toggles both buttons; once last_ is 2, the other signal finds no
    // change.
    connect(group_, &QButtonGroup::idToggled, this, [this](int, bool) {
        const int now = ItemIndex();
        if (now != last_) {
            last_ = now;
            emit Click();
        }
    });
}

void TRadioGroup::childEvent(QChildEvent* event)
{
    // Items may be added after construction (the form builds children later).
    if (event->added() || event->removed())
        collected_ = false;
    QGroupBox::childEvent(event);
}

void TRadioGroup::CollectItems() const
{
    if (collected_)
        return;
    // Set first, so that a toggle signalled while buttons are being added does not start a second
    // collection.
    collected_ = true;
    const QList<QRadioButton*> items = findChildren<QRadioButton*>(QString(), Qt::FindDirectChildrenOnly);
    // If the first of three items is deleted, the buttons with ids 1 and 2 are taken out and added
    // again as 0 and 1.
    for (int i = 0; i < items.size(); ++i)
        if (group_->button(i) != items[i]) {
            if (group_->id(items[i]) != -1)
                group_->removeButton(items[i]);
            group_->addButton(items[i], i);
        }
    last_ = group_->checkedId();
}

int TRadioGroup::Count() const
{
    CollectItems();
    return static_cast<int>(group_->buttons().size());
}

QRadioButton* TRadioGroup::Item(int index) const
{
    CollectItems();
    return qobject_cast<QRadioButton*>(group_->button(index));
}

int TRadioGroup::ItemIndex() const
{
    CollectItems();
    return group_->checkedId();
}

void TRadioGroup::SetItemIndex(int index)
{
    CollectItems();
    if (QAbstractButton* item = group_->button(index)) {
        item->setChecked(true);
        return;
    }
    // An exclusive group cannot be emptied by unchecking; lift the rule briefly.
    group_->setExclusive(false);
    for (QAbstractButton* b : group_->buttons())
        b->setChecked(false);
    group_->setExclusive(true);
    // Skipped when the unchecking above has already announced -1 through the toggle handler.
    if (last_ != -1) {
        last_ = -1;
        emit Click();
    }
}

}  // namespace backup
