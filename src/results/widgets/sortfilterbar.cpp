/*
 * Builds the bar's controls in two rows plus a statistics label, and turns each user change into a
 * ViewChanged signal carrying the TGroupView that View reads back from the controls. Edits to the
 * path text wait for a 250 ms pause, or for Return, before they are announced. SetView writes a
 * view into the controls with their signals blocked and fSetting raised, so nothing is announced;
 * the reset button uses it and then announces once.
 */
#include "results/widgets/sortfilterbar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>
#include <vector>

namespace qvx {

TSortFilterBar::TSortFilterBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SortFilterBar"));
    // Gives a control the object name that findChild can look it up by.
    const auto named = [](QWidget* widget, const char* name) {
        widget->setObjectName(QString::fromUtf8(name));
        return widget;
    };

    ComboSort = new QComboBox;
    named(ComboSort, "ComboSort");
    // The items follow TGroupSort's order, since View casts the current index straight to it.
    ComboSort->addItems({QStringLiteral("Position"), QStringLiteral("Score"),
                         QStringLiteral("Space won"), QStringLiteral("Group size"),
                         QStringLiteral("Folder")});
    ComboSort->setToolTip(QStringLiteral(
        "Order of the groups: as the search found them, closest score first, most space won by "
        "keeping only the largest picture first, largest group first, or by folder"));
    ButtonReversed = new QToolButton;
    named(ButtonReversed, "ButtonReversed");
    ButtonReversed->setCheckable(true);
    ButtonReversed->setText(QStringLiteral("\u21c5"));
    ButtonReversed->setToolTip(QStringLiteral("The other way round"));

    SpinMinScore = new QSpinBox;
    named(SpinMinScore, "SpinMinScore");
    SpinMaxScore = new QSpinBox;
    named(SpinMaxScore, "SpinMaxScore");
    for (QSpinBox* spin : {SpinMinScore, SpinMaxScore}) {
        spin->setRange(0, 100);
        spin->setSuffix(QStringLiteral(" %"));
        spin->setToolTip(QStringLiteral("Groups whose weakest member scores within this range "
                                        "(0 % = no position differs, 100 % = just within the "
                                        "rule)"));
    }
    // Set before the connections below, so raising the maximum to 100 announces nothing.
    SpinMaxScore->setValue(100);
    CheckIdentical = new QCheckBox(QStringLiteral("Identical files only"));
    named(CheckIdentical, "CheckIdentical");
    ComboFolders = new QComboBox;
    named(ComboFolders, "ComboFolders");
    // The items follow TFolderFilter's order, for the same cast in View.
    ComboFolders->addItems({QStringLiteral("Any folders"),
                            QStringLiteral("Members in different folders only"),
                            QStringLiteral("In one folder only")});
    SpinMinSize = new QSpinBox;
    named(SpinMinSize, "SpinMinSize");
    SpinMinSize->setRange(2, 100000);
    SpinMinSize->setToolTip(QStringLiteral("Groups with at least this many pictures"));
    EditPath = new QLineEdit;
    named(EditPath, "EditPath");
    EditPath->setPlaceholderText(QStringLiteral("Path contains\u2026"));
    EditPath->setClearButtonEnabled(true);
    EditPath->setToolTip(QStringLiteral("Groups with a picture whose path contains this text"));
    ButtonReset = new QToolButton;
    named(ButtonReset, "ButtonReset");
    ButtonReset->setText(QStringLiteral("Show all"));
    ButtonReset->setToolTip(QStringLiteral("The search's order, every group shown"));
    LabelStats = new QLabel;
    named(LabelStats, "LabelStats");
    LabelStats->setTextFormat(Qt::PlainText);
    // An ignored horizontal policy lets a long statistics line be cut rather than widen the bar.
    LabelStats->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    // Two rows, so the bar fits the list's side of a small screen.
    auto* first = new QHBoxLayout;
    first->addWidget(new QLabel(QStringLiteral("Sort:")));
    first->addWidget(ComboSort);
    first->addWidget(ButtonReversed);
    first->addSpacing(8);
    first->addWidget(ComboFolders);
    first->addWidget(CheckIdentical);
    first->addStretch(1);
    auto* second = new QHBoxLayout;
    second->addWidget(new QLabel(QStringLiteral("Score:")));
    second->addWidget(SpinMinScore);
    second->addWidget(new QLabel(QStringLiteral("to")));
    second->addWidget(SpinMaxScore);
    second->addSpacing(8);
    second->addWidget(new QLabel(QStringLiteral("At least")));
    second->addWidget(SpinMinSize);
    second->addWidget(new QLabel(QStringLiteral("pictures")));
    second->addSpacing(8);
    second->addWidget(EditPath, 1);
    second->addWidget(ButtonReset);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 2);
    layout->setSpacing(2);
    layout->addLayout(first);
    layout->addLayout(second);
    layout->addWidget(LabelStats);

    // Each keystroke restarts this single-shot timer, so Changed runs 250 ms after the last one.
    fTyping = new QTimer(this);
    fTyping->setSingleShot(true);
    fTyping->setInterval(250);
    connect(fTyping, &QTimer::timeout, this, &TSortFilterBar::Changed);
    connect(ComboSort, &QComboBox::currentIndexChanged, this, &TSortFilterBar::Changed);
    connect(ButtonReversed, &QToolButton::toggled, this, &TSortFilterBar::Changed);
    // Raising the minimum above the maximum pulls the maximum up; that setValue runs the maximum's
    // handler, which emits too, so one edit can emit ViewChanged twice, each time with a valid
    // range.
    connect(SpinMinScore, &QSpinBox::valueChanged, this, [this](int value) {
        if (SpinMaxScore->value() < value)
            SpinMaxScore->setValue(value);
        Changed();
    });
    connect(SpinMaxScore, &QSpinBox::valueChanged, this, [this](int value) {
        if (SpinMinScore->value() > value)
            SpinMinScore->setValue(value);
        Changed();
    });
    connect(CheckIdentical, &QCheckBox::toggled, this, &TSortFilterBar::Changed);
    connect(ComboFolders, &QComboBox::currentIndexChanged, this, &TSortFilterBar::Changed);
    connect(SpinMinSize, &QSpinBox::valueChanged, this, &TSortFilterBar::Changed);
    // Typing does not emit directly: it only restarts the pause timer, and not while SetView fills
    // the text.
    connect(EditPath, &QLineEdit::textChanged, this, [this] {
        if (!fSetting)
            fTyping->start();
    });
    // Return announces at once; Changed stops the pending timer so the same text is not announced
    // again.
    connect(EditPath, &QLineEdit::returnPressed, this, &TSortFilterBar::Changed);
    connect(ButtonReset, &QToolButton::clicked, this, [this] {
        // SetView announces nothing, so Changed is called once afterwards to emit the default
        // view.
        SetView(TGroupView());
        Changed();
    });
}

TGroupView TSortFilterBar::View() const {
    TGroupView view;
    // max(0, …) turns the -1 of a combo with no current item into the first entry.
    view.Sort = static_cast<TGroupSort>(std::max(0, ComboSort->currentIndex()));
    view.Reversed = ButtonReversed->isChecked();
    view.MinScore = SpinMinScore->value();
    view.MaxScore = SpinMaxScore->value();
    view.IdenticalOnly = CheckIdentical->isChecked();
    view.Folders = static_cast<TFolderFilter>(std::max(0, ComboFolders->currentIndex()));
    view.MinGroupSize = SpinMinSize->value();
    view.PathText = EditPath->text();
    return view;
}

void TSortFilterBar::SetView(const TGroupView& view) {
    // fSetting stays raised to the end, so Changed ignores anything that arrives while the
    // controls are set.
    fSetting = true;
    const QList<QWidget*> controls = {ComboSort,      ButtonReversed, SpinMinScore, SpinMaxScore,
                                      CheckIdentical, ComboFolders,   SpinMinSize,  EditPath};
    // The blockers silence all eight controls, including the min and max handlers, and release
    // them when the vector is destroyed as the function returns.
    std::vector<std::unique_ptr<QSignalBlocker>> blockers;
    for (QWidget* control : controls)
        blockers.push_back(std::make_unique<QSignalBlocker>(control));
    ComboSort->setCurrentIndex(static_cast<int>(view.Sort));
    ButtonReversed->setChecked(view.Reversed);
    // With signals blocked, neither score spin corrects the other here.
    SpinMinScore->setValue(view.MinScore);
    SpinMaxScore->setValue(view.MaxScore);
    CheckIdentical->setChecked(view.IdenticalOnly);
    ComboFolders->setCurrentIndex(static_cast<int>(view.Folders));
    SpinMinSize->setValue(view.MinGroupSize);
    EditPath->setText(view.PathText);
    // Stops a pause started by typing before the call, so no late ViewChanged follows the view
    // just set.
    fTyping->stop();
    fSetting = false;
}

void TSortFilterBar::SetStatsText(const QString& text) {
    LabelStats->setText(text);
}

void TSortFilterBar::Changed() {
    if (fSetting)
        return;
    // A direct change supersedes a pending typing pause: the path text is read now along with
    // everything else.
    fTyping->stop();
    emit ViewChanged(View());
}

} // namespace qvx
