#include "results/widgets/formselectbycriteria.h"

#include "platform/paths.h"
#include "settings/inifile.h"
#include "widgets/dialogfit.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <array>

namespace qvx {

namespace {

struct TCriterionText {
    const char* Label;
    const char* Name; ///< the rule's name in the text form
    const char* Hint; ///< what the value holds; null when the rule takes none
};
// In the order of TKeepCriterion.
constexpr std::array<TCriterionText, 10> CriterionTexts{{
    {"Largest dimensions", "dimensions", nullptr},
    {"Largest file", "filesize", nullptr},
    {"Earliest modification date", "oldest", nullptr},
    {"Latest modification date", "newest", nullptr},
    {"Earliest EXIF date", "exif", nullptr},
    {"Lowest score against the group", "score", nullptr},
    {"In a preferred folder", "folder", "folders, earlier first: /photos/main:/photos/old"},
    {"Path matches", "path", "a pattern: */originals/*"},
    {"Path does not match", "notpath", "a pattern: */thumbnails/*"},
    {"Format preference", "format", "formats, earlier first: raw/jpg/png"},
}};

/// "In a preferred folder: /photos/main" for one rule.
QString RuleLabel(const TKeepRule& rule) {
    const TCriterionText& text = CriterionTexts[static_cast<size_t>(rule.Criterion)];
    QString label = QString::fromUtf8(text.Label);
    if (text.Hint) {
        const std::string whole = KeepRulesText({rule});
        const size_t equals = whole.find('=');
        if (equals != std::string::npos)
            label += QStringLiteral(": ") + QString::fromStdString(whole.substr(equals + 1));
    }
    return label;
}

} // namespace

TFormSelectByCrieria::TFormSelectByCrieria(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormSelectByCrieria"));
    setWindowTitle(QStringLiteral("Select pictures by criteria"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    auto* group = new QGroupBox(QStringLiteral(" Options: "));
    group->setObjectName(QStringLiteral("GroupBox1"));
    auto* row = new QHBoxLayout(group);
    auto* radios = new QVBoxLayout;
    const auto radio = [radios](QRadioButton*& target, const char* name, const char* text) {
        target = new QRadioButton(QString::fromUtf8(text));
        target->setObjectName(QString::fromUtf8(name));
        radios->addWidget(target);
    };
    radio(RadioButtonSmallerFileSize, "RadioButtonSmallerFileSize", "Smaller file size");
    radio(RadioButtonSmallerPictureDimensions, "RadioButtonSmallerPictureDimensions",
          "Smaller picture dimensions");
    radio(RadioButtonEarlierFileDateTime, "RadioButtonEarlierFileDateTime",
          "Earlier file date time");
    radio(RadioButtonEarlierEXIFDateTimeTaken, "RadioButtonEarlierEXIFDateTimeTaken",
          "Earlier EXIF date time taken");
    radio(RadioButtonLeave1, "RadioButtonLeave1", "Leave 1 picture only");
    radios->addStretch(1);
    RadioButtonSmallerFileSize->setChecked(true);
    row->addLayout(radios);
    Label1 = new QLabel(QStringLiteral(
        "  Select all pictures in every group that meet the specified criteria. All pictures "
        "will be selected in every group that are smaller/earlier etc.. If there are multiple "
        "\"highest\" matching pictures they will not be selected. First select one of the 4 "
        "options, then delete/move the selected files, then use the \"Leave 1 picture only\" "
        "option to select the remaining pictures, delete/move them too."));
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    Label1->setMinimumWidth(260);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->addWidget(Label1, 1);

    Button1 = new QPushButton(QStringLiteral("OK"));
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("Cancel"));
    Button2->setObjectName(QStringLiteral("Button2"));
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);

    // One choice among the five and the rules, though they sit in two boxes.
    fChoices = new QButtonGroup(this);
    for (QRadioButton* choice :
         {RadioButtonSmallerFileSize, RadioButtonSmallerPictureDimensions,
          RadioButtonEarlierFileDateTime, RadioButtonEarlierEXIFDateTimeTaken, RadioButtonLeave1})
        fChoices->addButton(choice);
    QWidget* rules = BuildRulesBox();
    fChoices->addButton(RadioButtonKeepRules);
    connect(Button1, &QPushButton::clicked, this, &TFormSelectByCrieria::Accept,
            Qt::UniqueConnection);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group, 1);
    layout->addWidget(rules);
    layout->addLayout(buttons);
    setFixedSize(sizeHint().expandedTo(QSize(520, 240)));
}

QWidget* TFormSelectByCrieria::BuildRulesBox() {
    auto* box = new QGroupBox(QStringLiteral(" Keep the best: "));
    box->setObjectName(QStringLiteral("GroupBoxKeepRules"));
    auto* grid = new QGridLayout(box);
    RadioButtonKeepRules =
        new QRadioButton(QStringLiteral("Keep one picture per group by rules, each breaking the "
                                        "ties of the one above:"));
    RadioButtonKeepRules->setObjectName(QStringLiteral("RadioButtonKeepRules"));
    grid->addWidget(RadioButtonKeepRules, 0, 0, 1, 4);

    grid->addWidget(new QLabel(QStringLiteral("Rule set:")), 1, 0);
    ComboRuleSets = new QComboBox;
    ComboRuleSets->setObjectName(QStringLiteral("ComboRuleSets"));
    grid->addWidget(ComboRuleSets, 1, 1, 1, 3);

    ListRules = new QListWidget;
    ListRules->setObjectName(QStringLiteral("ListRules"));
    ListRules->setMinimumHeight(5 * fontMetrics().height());
    ListRules->setMaximumHeight(8 * fontMetrics().height());
    grid->addWidget(ListRules, 2, 0, 3, 3);
    ButtonRuleUp = new QPushButton(QStringLiteral("Up"));
    ButtonRuleUp->setObjectName(QStringLiteral("ButtonRuleUp"));
    ButtonRuleDown = new QPushButton(QStringLiteral("Down"));
    ButtonRuleDown->setObjectName(QStringLiteral("ButtonRuleDown"));
    ButtonRemoveRule = new QPushButton(QStringLiteral("Remove"));
    ButtonRemoveRule->setObjectName(QStringLiteral("ButtonRemoveRule"));
    grid->addWidget(ButtonRuleUp, 2, 3);
    grid->addWidget(ButtonRuleDown, 3, 3);
    grid->addWidget(ButtonRemoveRule, 4, 3, Qt::AlignTop);

    grid->addWidget(new QLabel(QStringLiteral("Add:")), 5, 0);
    ComboCriterion = new QComboBox;
    ComboCriterion->setObjectName(QStringLiteral("ComboCriterion"));
    for (const TCriterionText& text : CriterionTexts)
        ComboCriterion->addItem(QString::fromUtf8(text.Label));
    grid->addWidget(ComboCriterion, 5, 1);
    EditValue = new QLineEdit;
    EditValue->setObjectName(QStringLiteral("EditValue"));
    grid->addWidget(EditValue, 5, 2);
    ButtonAddRule = new QPushButton(QStringLiteral("Add"));
    ButtonAddRule->setObjectName(QStringLiteral("ButtonAddRule"));
    grid->addWidget(ButtonAddRule, 5, 3);

    grid->addWidget(new QLabel(QStringLiteral("Save as:")), 6, 0);
    EditRuleSetName = new QLineEdit;
    EditRuleSetName->setObjectName(QStringLiteral("EditRuleSetName"));
    EditRuleSetName->setPlaceholderText(QStringLiteral("name of the rule set"));
    grid->addWidget(EditRuleSetName, 6, 1);
    auto* saveButtons = new QHBoxLayout;
    ButtonSaveRuleSet = new QPushButton(QStringLiteral("Save"));
    ButtonSaveRuleSet->setObjectName(QStringLiteral("ButtonSaveRuleSet"));
    ButtonDeleteRuleSet = new QPushButton(QStringLiteral("Delete set"));
    ButtonDeleteRuleSet->setObjectName(QStringLiteral("ButtonDeleteRuleSet"));
    saveButtons->addWidget(ButtonSaveRuleSet);
    saveButtons->addWidget(ButtonDeleteRuleSet);
    saveButtons->addStretch(1);
    grid->addLayout(saveButtons, 6, 2, 1, 2);

    LabelRuleMessage = new QLabel;
    LabelRuleMessage->setObjectName(QStringLiteral("LabelRuleMessage"));
    LabelRuleMessage->setWordWrap(true);
    LabelRuleMessage->setTextFormat(Qt::PlainText);
    grid->addWidget(LabelRuleMessage, 7, 0, 1, 4);
    grid->setColumnStretch(2, 1);

    const auto updateHint = [this](int index) {
        const char* hint = CriterionTexts[static_cast<size_t>(std::max(index, 0))].Hint;
        EditValue->setEnabled(hint != nullptr);
        EditValue->setPlaceholderText(hint ? QString::fromUtf8(hint) : QString());
    };
    updateHint(0);
    connect(ComboCriterion, &QComboBox::currentIndexChanged, this, updateHint);
    connect(ButtonAddRule, &QPushButton::clicked, this, &TFormSelectByCrieria::AddChosenCriterion);
    connect(ButtonRemoveRule, &QPushButton::clicked, this, [this] {
        delete ListRules->takeItem(ListRules->currentRow());
        RadioButtonKeepRules->setChecked(true);
    });
    connect(ButtonRuleUp, &QPushButton::clicked, this, [this] { MoveRule(-1); });
    connect(ButtonRuleDown, &QPushButton::clicked, this, [this] { MoveRule(1); });
    connect(ComboRuleSets, &QComboBox::textActivated, this,
            [this](const QString& name) { LoadRuleSet(name); });
    connect(ButtonSaveRuleSet, &QPushButton::clicked, this,
            [this] { SaveRuleSet(EditRuleSetName->text()); });
    connect(ButtonDeleteRuleSet, &QPushButton::clicked, this, [this] {
        const QString name = ComboRuleSets->currentText();
        if (!RemoveRuleSet(fSets, name))
            return;
        TIniFile ini(SettingsFileName());
        WriteRuleSets(ini, fSets);
        FillRuleSets(QString());
        ShowMessage(QStringLiteral("Rule set \"%1\" deleted.").arg(name), false);
    });

    fSets = ReadRuleSets(TIniFile(SettingsFileName()));
    FillRuleSets(QString());
    return box;
}

void TFormSelectByCrieria::FillRuleSets(const QString& current) {
    ComboRuleSets->clear();
    for (const TRuleSet& set : fSets)
        ComboRuleSets->addItem(set.Name);
    ComboRuleSets->setPlaceholderText(fSets.empty() ? QStringLiteral("No rule set saved yet")
                                                    : QStringLiteral("Choose a saved rule set"));
    ComboRuleSets->setCurrentIndex(ComboRuleSets->findText(current));
}

void TFormSelectByCrieria::ShowMessage(const QString& text, bool error) {
    QPalette palette = LabelRuleMessage->palette();
    palette.setColor(QPalette::WindowText,
                     error ? QColor(190, 30, 30) : this->palette().color(QPalette::WindowText));
    LabelRuleMessage->setPalette(palette);
    LabelRuleMessage->setText(text);
}

void TFormSelectByCrieria::AddChosenCriterion() {
    const TCriterionText& chosen =
        CriterionTexts[static_cast<size_t>(std::max(ComboCriterion->currentIndex(), 0))];
    QString text = QString::fromUtf8(chosen.Name);
    if (chosen.Hint) {
        const QString value = EditValue->text().trimmed();
        if (value.isEmpty()) {
            ShowMessage(QStringLiteral("\"%1\" needs %2.")
                            .arg(QString::fromUtf8(chosen.Label), QString::fromUtf8(chosen.Hint)),
                        true);
            return;
        }
        text += QLatin1Char('=') + value;
    }
    if (AddRule(text))
        EditValue->clear();
}

bool TFormSelectByCrieria::AddRule(const QString& text) {
    std::string error;
    const std::optional<TKeepRules> rules = ParseKeepRules(text.toStdString(), &error);
    if (!rules || rules->empty()) {
        ShowMessage(rules ? QStringLiteral("No rule given.") : QString::fromStdString(error), true);
        return false;
    }
    for (const TKeepRule& rule : *rules) {
        auto* item = new QListWidgetItem(RuleLabel(rule));
        item->setData(Qt::UserRole, QString::fromStdString(KeepRulesText({rule})));
        ListRules->addItem(item);
    }
    ListRules->setCurrentRow(ListRules->count() - 1);
    RadioButtonKeepRules->setChecked(true);
    ShowMessage(QString(), false);
    return true;
}

bool TFormSelectByCrieria::SetRulesText(const QString& text) {
    std::string error;
    const std::optional<TKeepRules> rules = ParseKeepRules(text.toStdString(), &error);
    if (!rules) {
        ShowMessage(QString::fromStdString(error), true);
        return false;
    }
    ListRules->clear();
    for (const TKeepRule& rule : *rules) {
        auto* item = new QListWidgetItem(RuleLabel(rule));
        item->setData(Qt::UserRole, QString::fromStdString(KeepRulesText({rule})));
        ListRules->addItem(item);
    }
    RadioButtonKeepRules->setChecked(true);
    ShowMessage(QString(), false);
    return true;
}

void TFormSelectByCrieria::MoveRule(int step) {
    const int row = ListRules->currentRow();
    const int to = row + step;
    if (row < 0 || to < 0 || to >= ListRules->count())
        return;
    QListWidgetItem* item = ListRules->takeItem(row);
    ListRules->insertItem(to, item);
    ListRules->setCurrentRow(to);
    RadioButtonKeepRules->setChecked(true);
}

QString TFormSelectByCrieria::RulesText() const {
    QStringList parts;
    for (int row = 0; row < ListRules->count(); ++row)
        parts.append(ListRules->item(row)->data(Qt::UserRole).toString());
    return parts.join(QLatin1Char(','));
}

std::optional<TKeepRules> TFormSelectByCrieria::KeepRules(QString* error) const {
    std::string reason;
    std::optional<TKeepRules> rules = ParseKeepRules(RulesText().toStdString(), &reason);
    if (rules && rules->empty()) {
        reason = "Add at least one rule.";
        rules.reset();
    }
    if (!rules && error)
        *error = QString::fromStdString(reason);
    return rules;
}

bool TFormSelectByCrieria::SaveRuleSet(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        ShowMessage(QStringLiteral("Give the rule set a name."), true);
        return false;
    }
    QString error;
    if (!KeepRules(&error)) {
        ShowMessage(error, true);
        return false;
    }
    StoreRuleSet(fSets, TRuleSet{trimmed, RulesText()});
    TIniFile ini(SettingsFileName());
    WriteRuleSets(ini, fSets);
    FillRuleSets(trimmed);
    ShowMessage(QStringLiteral("Rule set \"%1\" saved.").arg(trimmed), false);
    return true;
}

bool TFormSelectByCrieria::LoadRuleSet(const QString& name) {
    const TRuleSet* set = FindRuleSet(fSets, name);
    if (!set || !SetRulesText(set->Rules))
        return false;
    EditRuleSetName->setText(set->Name);
    ComboRuleSets->setCurrentIndex(ComboRuleSets->findText(set->Name));
    return true;
}

bool TFormSelectByCrieria::UsesKeepRules() const {
    return RadioButtonKeepRules->isChecked();
}

void TFormSelectByCrieria::Accept() {
    if (UsesKeepRules()) {
        QString error;
        const std::optional<TKeepRules> rules = KeepRules(&error);
        if (!rules) {
            ShowMessage(error, true);
            return;
        }
        if (const std::vector<std::string> missing = MissingKeepFolders(*rules); !missing.empty()) {
            ShowMessage(QStringLiteral("This folder does not exist: ") +
                            QString::fromStdString(missing.front()),
                        true);
            return;
        }
    }
    accept();
}

TSelectByCriteria TFormSelectByCrieria::Criteria() const {
    if (RadioButtonLeave1->isChecked())
        return sbcLeave1;
    if (RadioButtonEarlierEXIFDateTimeTaken->isChecked())
        return sbcEXIFEarlier;
    if (RadioButtonEarlierFileDateTime->isChecked())
        return sbcFileTimeEarlier;
    if (RadioButtonSmallerPictureDimensions->isChecked())
        return sbcDimensions;
    return sbcFileSize;
}

void TFormSelectByCrieria::showEvent(QShowEvent* event) {
    FitDialogToScreen(this);
    QDialog::showEvent(event);
}

} // namespace qvx
