#include "App/Panels/Devices/Views/NewDeviceForm.h"

#include "App/Kit/DeviceDialog.h"
#include "App/Kit/StageCards.h"
#include "App/Model/Coordinator/FleetTool.h"
#include "App/Panes/Views/PaneSegments.h"
#include "Runtime/PlatformWords.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace obrisk {

namespace newDeviceFormDetail {

QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

boost::asio::awaitable<void> loadAndPick(FleetTool* fleet, QPointer<NewDeviceForm> form) {
    co_await fleet->loadChoices();
    if (form) {
        form->choicesLoaded();
    }
}

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: #6e6e73;"));
    return label;
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// A page's title over its secondary line, 16 points above the rest of the page.
void addHeader(QWidget* page, QVBoxLayout* layout, QLabel*& title, QLabel*& subtitle) {
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    auto* header = new QVBoxLayout();
    header->setSpacing(4);
    title = heading(QString(), page);
    header->addWidget(title);
    subtitle = new QLabel(page);
    subtitle->setStyleSheet(QStringLiteral("color: #6e6e73;"));
    header->addWidget(subtitle);
    layout->addLayout(header);
}

const std::vector<std::pair<EmulatorProfile, const char*>> performances{
    {EmulatorProfile::standard, "Standard"},
    {EmulatorProfile::slim, "Lean"},
    {EmulatorProfile::headless, "Headless"}};

} // namespace newDeviceFormDetail

NewDeviceForm::NewDeviceForm(FleetTool& fleet, Executor main,
                             std::shared_ptr<DeviceDialogDismissal> dismissal, QWidget* parent)
    : QWidget(parent), fleet_(fleet), dismissal_(std::move(dismissal)) {
    setObjectName(QStringLiteral("NewDeviceForm"));
    setMinimumSize(540, 465);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    pages_ = new QStackedWidget(this);
    pages_->addWidget(buildCreator());
    pages_->addWidget(buildHardware());
    layout->addWidget(pages_);

    auto changed = [this](const auto&) { refresh(); };
    watches_.push_back(fleet_.runtimes.observe(changed));
    watches_.push_back(fleet_.images.observe(changed));
    watches_.push_back(fleet_.profiles.observe(changed));
    watches_.push_back(fleet_.profilesProblem.observe(changed));
    watches_.push_back(fleet_.isCreating.observe(changed));
    watches_.push_back(fleet_.createError.observe(changed));
    refresh();
    boost::asio::co_spawn(main, newDeviceFormDetail::loadAndPick(&fleet_, QPointer<NewDeviceForm>(this)),
                          boost::asio::detached);
}

NewDeviceForm::~NewDeviceForm() {
    watches_.clear();
}

QWidget* NewDeviceForm::buildCreator() {
    using namespace newDeviceFormDetail;
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    QLabel* subtitle = nullptr;
    addHeader(page, layout, title_, subtitle);
    subtitle->setText(QString::fromStdString("Choose from the devices and software installed on " +
                                             std::string(PlatformWords::thisComputer) + "."));

    kind_ = new PaneSegments(
        QStringLiteral("Kind"),
        {{QStringLiteral("Simulator"), QString()}, {QStringLiteral("Android Emulator"), QString()}}, page);
    kind_->onClick = [this](std::size_t index) {
        draft_.isAndroid = index == 1;
        refresh();
    };
    layout->addWidget(kind_, 0, Qt::AlignLeft);

    fields_ = new QWidget(page);
    auto* form = new QFormLayout(fields_);
    form->setContentsMargins(0, 0, 0, 0);
    nameLabel_ = new QLabel(fields_);
    name_ = new QLineEdit(fields_);
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
        draft_.name = text.toStdString();
        refresh();
    });
    form->addRow(nameLabel_, name_);
    // The label names the field for a screen reader too.
    nameLabel_->setBuddy(name_);
    model_ = new QComboBox(fields_);
    automatic_ = new QLabel(QStringLiteral("Automatic"), fields_);
    auto* modelRow = new QWidget(fields_);
    auto* modelLayout = new QHBoxLayout(modelRow);
    modelLayout->setContentsMargins(0, 0, 0, 0);
    modelLayout->addWidget(model_);
    modelLayout->addWidget(automatic_);
    form->addRow(QStringLiteral("Model"), modelRow);
    connect(model_, &QComboBox::activated, this, [this](int) {
        std::string value = model_->currentData().toString().toStdString();
        if (draft_.isAndroid) {
            draft_.profile = value;
        } else {
            draft_.deviceType = value;
        }
        refresh();
    });
    softwareLabel_ = new QLabel(fields_);
    software_ = new QComboBox(fields_);
    form->addRow(softwareLabel_, software_);
    connect(software_, &QComboBox::activated, this, [this](int) {
        std::string value = software_->currentData().toString().toStdString();
        if (draft_.isAndroid) {
            draft_.image = value;
        } else if (value != draft_.runtime) {
            // Only another runtime picks its first device type; the one already chosen keeps the
            // person's model.
            draft_.runtime = value;
            draft_.runtimeChanged(fleet_);
        }
        refresh();
    });
    performanceLabel_ = new QLabel(QStringLiteral("Performance"), fields_);
    performance_ = new QComboBox(fields_);
    for (auto& [profile, label] : performances) {
        performance_->addItem(QString::fromUtf8(label));
    }
    connect(performance_, &QComboBox::activated, this, [this](int index) {
        draft_.emulatorProfile = performances.at(static_cast<std::size_t>(index)).first;
        draft_.profileChanged(fleet_);
        refresh();
    });
    form->addRow(performanceLabel_, performance_);
    description_ = caption(QString(), fields_);
    form->addRow(QString(), description_);
    layout->addWidget(fields_);

    note_ = caption(QString(), page);
    layout->addWidget(note_);
    error_ = caption(QString(), page);
    error_->setStyleSheet(QStringLiteral("color: #d0302b;"));
    layout->addWidget(error_);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout();
    startWhenReady_ = new QCheckBox(QStringLiteral("Start and open when ready"), page);
    connect(startWhenReady_, &QCheckBox::toggled, this, [this](bool on) { draft_.startWhenReady = on; });
    buttons->addWidget(startWhenReady_);
    hardware_ = new QPushButton(QStringLiteral("Hardware Settings…"), page);
    connect(hardware_, &QPushButton::clicked, this, [this] { setHardwareShown(true); });
    buttons->addWidget(hardware_);
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), page);
    cancel_->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(cancel_, &QPushButton::clicked, this, [this] { fleet_.showsCreate.set(false); });
    buttons->addWidget(cancel_);
    create_ = new QPushButton(QStringLiteral("Create"), page);
    create_->setDefault(true);
    connect(create_, &QPushButton::clicked, this, [this] {
        if (draft_.ready(fleet_)) {
            draft_.create(fleet_);
            refresh();
        }
    });
    buttons->addWidget(create_);
    creating_ = new ProgressRing(16, page);
    creating_->setAccessibleName(QStringLiteral("Creating"));
    buttons->addWidget(creating_);
    layout->addLayout(buttons);
    return page;
}

QWidget* NewDeviceForm::buildHardware() {
    using namespace newDeviceFormDetail;
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    QLabel* title = nullptr;
    addHeader(page, layout, title, hardwareDescription_);
    title->setText(QStringLiteral("Emulator Hardware"));

    auto* rows = new QWidget(page);
    auto* form = new QFormLayout(rows);
    form->setContentsMargins(0, 0, 0, 0);
    form->setVerticalSpacing(8);
    auto field = [&](QLineEdit*& edit, const QString& label, const QString& placeholder,
                     std::string NewDeviceDraft::*text) {
        edit = new QLineEdit(rows);
        edit->setPlaceholderText(placeholder);
        connect(edit, &QLineEdit::textEdited, this,
                [this, text](const QString& typed) { draft_.*text = typed.toStdString(); });
        form->addRow(label, edit);
    };
    field(ram_, QStringLiteral("RAM in MiB"), QStringLiteral("Profile default"), &NewDeviceDraft::ram);
    field(heap_, QStringLiteral("Heap request in MiB"), QStringLiteral("Image default"),
          &NewDeviceDraft::heap);
    form->addRow(QString(), caption(QStringLiteral("Android may adjust the heap at startup."), rows));
    field(cores_, QStringLiteral("CPU cores"), QStringLiteral("2"), &NewDeviceDraft::cores);

    gpu_ = new QComboBox(rows);
    gpu_->addItems({QStringLiteral("Profile default"), QStringLiteral("Automatic"), QStringLiteral("Host"),
                    QStringLiteral("Software")});
    connect(gpu_, &QComboBox::activated, this, [this](int index) {
        using GPU = EmulatorHostOptions::GPU;
        static const std::vector<std::optional<GPU>> values{std::nullopt, GPU::autoMode, GPU::host,
                                                            GPU::swiftshader};
        draft_.options.gpu = values.at(static_cast<std::size_t>(index));
    });
    form->addRow(QStringLiteral("Graphics"), gpu_);
    snapshots_ = new QComboBox(rows);
    snapshots_->addItems({QStringLiteral("Cold boot"), QStringLiteral("Load only"),
                          QStringLiteral("Save only"), QStringLiteral("Load and save")});
    connect(snapshots_, &QComboBox::activated, this, [this](int index) {
        using Snapshots = EmulatorHostOptions::Snapshots;
        static const std::vector<std::optional<Snapshots>> values{std::nullopt, Snapshots::loadOnly,
                                                                  Snapshots::saveOnly, Snapshots::quickBoot};
        draft_.options.snapshots = values.at(static_cast<std::size_t>(index));
    });
    form->addRow(QStringLiteral("Quick Boot"), snapshots_);
    // A touched switch stays set even when moved back to the position it showed while unset.
    auto flag = [&](const QString& label, std::optional<bool> EmulatorHostOptions::*member,
                    bool shownWhenUnset) {
        auto* box = new QCheckBox(label, rows);
        box->setChecked(shownWhenUnset);
        connect(box, &QCheckBox::toggled, this, [this, member](bool on) { draft_.options.*member = on; });
        form->addRow(QString(), box);
        switches_.emplace_back(box, member);
        box->setProperty("shownWhenUnset", shownWhenUnset);
    };
    flag(QStringLiteral("Low-RAM mode"), &EmulatorHostOptions::lowRAM, true);
    flag(QStringLiteral("Audio"), &EmulatorHostOptions::audio, false);
    flag(QStringLiteral("Emulated cameras"), &EmulatorHostOptions::cameras, false);
    flag(QStringLiteral("Directional pad"), &EmulatorHostOptions::dpad, false);
    flag(QStringLiteral("Boot animation"), &EmulatorHostOptions::bootAnimation, false);
    layout->addWidget(rows);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout();
    auto* restore = new QPushButton(QStringLiteral("Restore Defaults"), page);
    connect(restore, &QPushButton::clicked, this, [this] {
        draft_.restoreHardwareDefaults();
        refresh();
    });
    buttons->addWidget(restore);
    buttons->addStretch(1);
    auto* done = new QPushButton(QStringLiteral("Done"), page);
    done->setDefault(true);
    done->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(done, &QPushButton::clicked, this, [this] { setHardwareShown(false); });
    buttons->addWidget(done);
    layout->addLayout(buttons);
    return page;
}

void NewDeviceForm::choicesLoaded() {
    draft_.pickDefaults(fleet_);
    refresh();
}

bool NewDeviceForm::showsHardware() const {
    return draft_.showsHardware;
}

void NewDeviceForm::setHardwareShown(bool shown) {
    draft_.showsHardware = shown;
    refresh();
}

void NewDeviceForm::fillCombo(QComboBox* combo,
                              const std::vector<std::pair<std::string, std::string>>& options,
                              const std::string& selected) {
    combo->clear();
    if (options.empty()) {
        combo->addItem(QStringLiteral("None installed"), QString());
    }
    for (const auto& [value, label] : options) {
        combo->addItem(QString::fromStdString(label), QString::fromStdString(value));
        if (value == selected) {
            combo->setCurrentIndex(combo->count() - 1);
        }
    }
    combo->setEnabled(!options.empty());
}

QWidget* NewDeviceForm::creatingSpinner() const {
    return creating_;
}

void NewDeviceForm::refresh() {
    using namespace newDeviceFormDetail;
    bool creating = fleet_.isCreating.get();
    bool android = draft_.isAndroid;
    bool managed = android && isManaged(draft_.emulatorProfile);
    pages_->setCurrentIndex(draft_.showsHardware && managed ? 1 : 0);
    title_->setText(android ? QStringLiteral("New Android Emulator") : QStringLiteral("New Apple Simulator"));
    kind_->setSelectedIndex(android ? 1 : 0);
    fields_->setEnabled(!creating);
    nameLabel_->setText(android ? QStringLiteral("Name, no spaces") : QStringLiteral("Name"));
    if (name_->text().toStdString() != draft_.name) {
        name_->setText(QString::fromStdString(draft_.name));
    }

    std::vector<std::pair<std::string, std::string>> models;
    if (android) {
        for (const std::string& profile : fleet_.profiles.get()) {
            models.emplace_back(profile, NewDeviceDraft::profileLabel(profile));
        }
    } else {
        for (const SimulatorDeviceTypeChoice& type : draft_.types(fleet_)) {
            models.emplace_back(type.id, type.name);
        }
    }
    fillCombo(model_, models, android ? draft_.profile : draft_.deviceType);
    model_->setVisible(!managed);
    automatic_->setVisible(managed);

    std::vector<std::pair<std::string, std::string>> software;
    if (android) {
        for (const AndroidImageChoice& image : draft_.images(fleet_)) {
            software.emplace_back(image.id, NewDeviceDraft::imageLabel(image));
        }
    } else {
        for (const SimulatorRuntimeChoice& runtime : fleet_.runtimes.get()) {
            software.emplace_back(runtime.id, NewDeviceDraft::runtimeLabel(runtime));
        }
    }
    softwareLabel_->setText(android ? QStringLiteral("System image") : QStringLiteral("Runtime"));
    fillCombo(software_, software, android ? draft_.image : draft_.runtime);
    performanceLabel_->setVisible(android);
    performance_->setVisible(android);
    for (std::size_t i = 0; i < performances.size(); ++i) {
        if (performances[i].first == draft_.emulatorProfile) {
            performance_->setCurrentIndex(static_cast<int>(i));
        }
    }
    description_->setVisible(android);
    description_->setText(qt(NewDeviceDraft::profileDescription(draft_.emulatorProfile)));
    hardwareDescription_->setText(qt(NewDeviceDraft::profileDescription(draft_.emulatorProfile)));

    std::optional<std::string> note = android ? std::nullopt : draft_.simulatorSupportNote(fleet_);
    note_->setVisible(note.has_value());
    note_->setText(note ? QStringLiteral("You can create and manage this Simulator here. ") +
                              QString::fromStdString(*note)
                        : QString());
    std::optional<std::string> error = draft_.inputError ? draft_.inputError : fleet_.createError.get();
    if (!error && android && !managed && fleet_.profiles.get().empty()) {
        error = fleet_.profilesProblem.get(); // the reason Create stays off with no model to pick
    }
    error_->setVisible(error.has_value());
    error_->setText(error ? QString::fromStdString(*error) : QString());

    startWhenReady_->setVisible(android);
    startWhenReady_->setEnabled(!creating);
    startWhenReady_->setChecked(draft_.startWhenReady);
    hardware_->setVisible(managed);
    hardware_->setEnabled(!creating);
    cancel_->setEnabled(!creating);
    create_->setEnabled(draft_.ready(fleet_));
    creating_->setVisible(creating);

    ram_->setText(QString::fromStdString(draft_.ram));
    heap_->setText(QString::fromStdString(draft_.heap));
    cores_->setText(QString::fromStdString(draft_.cores));
    for (auto& [box, member] : switches_) {
        std::optional<bool> value = draft_.options.*member;
        QSignalBlocker quiet(box);
        box->setChecked(value.value_or(box->property("shownWhenUnset").toBool()));
    }
    if (!draft_.options.gpu) {
        gpu_->setCurrentIndex(0);
    }
    if (!draft_.options.snapshots) {
        snapshots_->setCurrentIndex(0);
    }
}

} // namespace obrisk
