#pragma once
// "Select pictures by criteria": which criterion the next selection uses.

#include "results/keeprules.h"
#include "results/selection.h"
#include "settings/rulesets.h"

#include <QDialog>

#include <optional>
#include <vector>

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QListWidget;
class QRadioButton;
class QLabel;
class QPushButton;

namespace qvx {

class TFormSelectByCrieria : public QDialog {
    Q_OBJECT
public:
    explicit TFormSelectByCrieria(QWidget* parent = nullptr);

    /// The checked choice, in the order the radio buttons are tested.
    TSelectByCriteria Criteria() const;

    // Keep-the-best rules, beside the five criteria.
    /// Whether "Keep the best by rules" is the choice.
    bool UsesKeepRules() const;
    /// The rules in the editor, in order; nullopt with *error when they do not read.
    std::optional<TKeepRules> KeepRules(QString* error = nullptr) const;
    /// The editor's rules as text ("dimensions,filesize,folder=/photos").
    QString RulesText() const;
    /// Appends one rule given as text; false (and the reason shown) when it does not read.
    bool AddRule(const QString& text);
    /// Replaces the editor's rules by those of text; false when they do not read.
    bool SetRulesText(const QString& text);
    /// Saves the editor's rules under name in the settings (replacing a set of that name).
    bool SaveRuleSet(const QString& name);
    /// Shows the saved set called name in the editor.
    bool LoadRuleSet(const QString& name);
    const std::vector<TRuleSet>& RuleSets() const { return fSets; }

    QRadioButton* RadioButtonSmallerFileSize = nullptr;
    QRadioButton* RadioButtonSmallerPictureDimensions = nullptr;
    QRadioButton* RadioButtonEarlierFileDateTime = nullptr;
    QRadioButton* RadioButtonEarlierEXIFDateTimeTaken = nullptr;
    QRadioButton* RadioButtonLeave1 = nullptr;
    QLabel* Label1 = nullptr;
    QPushButton* Button1 = nullptr; ///< "OK"
    QPushButton* Button2 = nullptr; ///< "Cancel"

    QRadioButton* RadioButtonKeepRules = nullptr;
    QComboBox* ComboRuleSets = nullptr;
    QListWidget* ListRules = nullptr;
    QComboBox* ComboCriterion = nullptr;
    QLineEdit* EditValue = nullptr;
    QPushButton* ButtonAddRule = nullptr;
    QPushButton* ButtonRemoveRule = nullptr;
    QPushButton* ButtonRuleUp = nullptr;
    QPushButton* ButtonRuleDown = nullptr;
    QLineEdit* EditRuleSetName = nullptr;
    QPushButton* ButtonSaveRuleSet = nullptr;
    QPushButton* ButtonDeleteRuleSet = nullptr;
    QLabel* LabelRuleMessage = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* BuildRulesBox();
    void AddChosenCriterion();
    void MoveRule(int step);
    void FillRuleSets(const QString& current);
    void ShowMessage(const QString& text, bool error);
    void Accept();

    QButtonGroup* fChoices = nullptr;
    std::vector<TRuleSet> fSets;
};

} // namespace qvx
