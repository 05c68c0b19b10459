#include "results/widgets/formselectbycriteria.h"

#include "widgets/dialogfit.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace qvx {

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
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group, 1);
    layout->addLayout(buttons);
    setFixedSize(sizeHint().expandedTo(QSize(520, 240)));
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
