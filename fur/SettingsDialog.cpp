/*
 * Runs the device settings dialog as a cascade of dependent combo boxes over the enumerator's
 * adapter, device, format-combination and display-mode records, and edits a private copy of the
 * settings. Start fills the adapter list. From then on, every Select posts its list's change to
 * the event queue, and the handler for that list refills and selects the next list. The chain runs
 * adapter, device, windowed or fullscreen, adapter format, resolution and refresh rate, back
 * buffer, depth/stencil, multisample and quality, one queued step at a time. A choice the user
 * makes enters the same handlers directly. Side() sends every edit to the windowed or the
 * fullscreen setup, according to Edited.IsWindowed.
 */
#include "SettingsDialog.h"

#include "DeviceText.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

namespace fur {

namespace {

QVariant Pointer(const void* record)
{
    // Records travel in the combo data as integer addresses; SelectedRecord turns them back into
    // pointers, so the enumerator's records must stay alive while the dialog shows them.
    return QVariant::fromValue(reinterpret_cast<quintptr>(record));
}

QString SizeText(UINT width, UINT height)
{
    // For example, 800 and 600 give "800 by 600".
    return QString::asprintf("%d by %d", int(width), int(height));
}

QString RateText(UINT rate)
{
    // A rate of 0 shows as "Default Rate".
    return rate == 0 ? QStringLiteral("Default Rate") : QString::asprintf("%d Hz", int(rate));
}

// The size's data word: height in the high word, width in the low word.
quint32 SizeData(UINT width, UINT height)
{
    // For example, 800 by 600 packs to 0x02580320; sizes above 65535 lose their high bits.
    return (quint32(height & 0xFFFF) << 16) | (width & 0xFFFF);
}

bool HasCombo(const DeviceRecord& device, bool windowed)
{
    // Decides whether the matching windowed or fullscreen radio is enabled for this device.
    return std::ranges::any_of(device.FormatComboList,
                               [&](const auto& combo) { return combo->IsWindowed == windowed; });
}

}  // namespace

SettingsDialog::SettingsDialog(DeviceEnumerator& enumerator, const DeviceSettings& settings,
                               QWidget* parent)
    : QDialog(parent), Enumerator(enumerator), Edited(settings)
{
    setWindowTitle(QStringLiteral("Direct3D Settings"));
    BuildControls();
}

void SettingsDialog::BuildControls()
{
    auto combo = [&](const char* name) {
        auto* box = new QComboBox(this);
        box->setObjectName(QString::fromLatin1(name));
        // AdjustToContents lets each box widen to its longest entry, which FitContent then makes
        // room for.
        box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        return box;
    };
    AdapterCombo = combo("AdapterCombo");
    DeviceCombo = combo("DeviceCombo");
    AdapterFormatCombo = combo("AdapterFormatCombo");
    ResolutionCombo = combo("ResolutionCombo");
    RefreshRateCombo = combo("RefreshRateCombo");
    BackBufferFormatCombo = combo("BackBufferFormatCombo");
    DepthStencilCombo = combo("DepthStencilCombo");
    MultisampleCombo = combo("MultisampleCombo");
    MultisampleQualityCombo = combo("MultisampleQualityCombo");
    VertexProcessingCombo = combo("VertexProcessingCombo");
    PresentIntervalCombo = combo("PresentIntervalCombo");
    // Both radios end up under the same parent widget, so Qt's auto-exclusivity lets only one of
    // them be checked at a time.
    WindowedRadio = new QRadioButton(QStringLiteral("&Windowed"), this);
    FullscreenRadio = new QRadioButton(QStringLiteral("&Fullscreen"), this);

    // An optional top widget spans a whole row above the labeled rows; the display mode group uses
    // this for the radios.
    auto group = [&](const char* title, std::initializer_list<std::pair<const char*, QComboBox*>> rows,
                     QWidget* top = nullptr) {
        auto* box = new QGroupBox(QString::fromLatin1(title), this);
        auto* form = new QFormLayout(box);
        if (top)
            form->addRow(top);
        for (auto [label, control] : rows)
            form->addRow(QString::fromLatin1(label), control);
        return box;
    };
    auto* radios = new QWidget(this);
    auto* radioLayout = new QHBoxLayout(radios);
    radioLayout->setContentsMargins(0, 0, 0, 0);
    radioLayout->addWidget(WindowedRadio);
    radioLayout->addWidget(FullscreenRadio);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group("Adapter and device", {{"Display &Adapter:", AdapterCombo},
                                                   {"Render &Device:", DeviceCombo}}));
    layout->addWidget(group("Display mode settings", {{"Adapter F&ormat:", AdapterFormatCombo},
                                                      {"&Resolution:", ResolutionCombo},
                                                      {"R&efresh Rate:", RefreshRateCombo}},
                            radios));
    layout->addWidget(group("Device settings",
                            {{"&Back Buffer Format:", BackBufferFormatCombo},
                             {"De&pth/Stencil Buffer Format:", DepthStencilCombo},
                             {"&Multisample Type:", MultisampleCombo},
                             {"Multisample &Quality:", MultisampleQualityCombo},
                             {"&Vertex Processing:", VertexProcessingCombo},
                             {"Present &Interval:", PresentIntervalCombo}}));
    layout->addWidget(buttons);

    // The dialog ends with IDOK or IDCANCEL, which ShowDialog then compares.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { done(IDOK); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { done(IDCANCEL); });
    // clicked fires only on user action and not on setChecked, which is why DeviceChanged calls
    // the handler itself.
    connect(WindowedRadio, &QRadioButton::clicked, this, [this] { WindowedFullscreenChanged(); });
    connect(FullscreenRadio, &QRadioButton::clicked, this, [this] { WindowedFullscreenChanged(); });
    // Connect must register every combo in ListOf before any Select runs, because Select looks up
    // the list through ListOf.at.
    Connect(AdapterCombo, List::Adapter);
    Connect(DeviceCombo, List::Device);
    Connect(AdapterFormatCombo, List::AdapterFormat);
    Connect(ResolutionCombo, List::Resolution);
    Connect(RefreshRateCombo, List::RefreshRate);
    Connect(BackBufferFormatCombo, List::BackBufferFormat);
    Connect(DepthStencilCombo, List::DepthStencil);
    Connect(MultisampleCombo, List::Multisample);
    Connect(MultisampleQualityCombo, List::MultisampleQuality);
    Connect(VertexProcessingCombo, List::VertexProcessing);
    Connect(PresentIntervalCombo, List::PresentInterval);
}

// A choice by the user is handled at once, like the platform's selection-change notice.
void SettingsDialog::Connect(QComboBox* combo, List list)
{
    ListOf[combo] = list;
    // activated fires only on a user choice and not on setCurrentIndex, so programmatic selections
    // do not come back here; they go through PostChange.
    connect(combo, &QComboBox::activated, this, [this, list] {
        Changed(list);
        FitContent();
    });
}

void SettingsDialog::PostChange(List list)
{
    // Pending counts queued steps, so a caller can see through PendingChanges when the cascade has
    // settled.
    ++Pending;
    // A queued invocation runs after the current handler returns, so each step of the cascade runs
    // as its own event instead of nesting.
    QMetaObject::invokeMethod(
        this,
        [this, list] {
            --Pending;
            Changed(list);
            FitContent();
        },
        Qt::QueuedConnection);
}

// The lists fill through the event queue after the dialog was first laid out; it grows so that
// every entry shows whole.
void SettingsDialog::FitContent()
{
    // Activating the layout first makes sizeHint reflect the newly filled lists. expandedTo only
    // ever grows the dialog.
    layout()->activate();
    const QSize wanted = size().expandedTo(sizeHint());
    if (wanted != size())
        resize(wanted);
}

int SettingsDialog::ShowDialog(QWidget* parent)
{
    // Passing the current flags keeps the dialog top-level after it is reparented.
    setParent(parent, windowFlags());
    Start();
    // Any result other than IDOK is reported as IDCANCEL.
    return exec() == IDOK ? IDOK : IDCANCEL;
}

void SettingsDialog::Start()
{
    // Clearing first keeps a repeated Start from listing the adapters twice.
    AdapterCombo->clear();
    for (const auto& adapter : Enumerator.AdapterRecordList)
        Add(AdapterCombo, QString::fromStdString(adapter->AdapterIdentifier.Description),
            Pointer(adapter.get()));
    const AdapterRecord* current = Side().AdapterInfo;
    QVariant data;
    // The current adapter is matched by ordinal and not by pointer. With no setup, or no match,
    // data stays invalid and Select falls back to the first adapter.
    for (const auto& adapter : Enumerator.AdapterRecordList)
        if (current && adapter->AdapterOrdinal == current->AdapterOrdinal)
            data = Pointer(adapter.get());
    Select(AdapterCombo, data);
}

void SettingsDialog::Changed(List list)
{
    switch (list) {
    case List::Adapter:
        return AdapterChanged();
    case List::Device:
        return DeviceChanged();
    case List::AdapterFormat:
        return AdapterFormatChanged();
    case List::Resolution:
        return ResolutionChanged();
    case List::RefreshRate:
        return RefreshRateChanged();
    case List::BackBufferFormat:
        return BackBufferFormatChanged();
    case List::DepthStencil:
        return DepthStencilChanged();
    case List::Multisample:
        return MultisampleChanged();
    case List::MultisampleQuality:
        // These three lists have no dependents, so their values go straight into the active setup
        // without posting anything.
        if (QVariant v = Selected(MultisampleQualityCombo); v.isValid())
            Side().MultisampleQuality = v.toUInt();
        return;
    case List::VertexProcessing:
        if (QVariant v = Selected(VertexProcessingCombo); v.isValid())
            Side().VertexProcessingType = VertexProcessingType(v.toUInt());
        return;
    case List::PresentInterval:
        if (QVariant v = Selected(PresentIntervalCombo); v.isValid())
            Side().PresentInterval = v.toUInt();
        return;
    }
}

void SettingsDialog::AdapterChanged()
{
    auto* adapter = SelectedRecord<AdapterRecord>(AdapterCombo);
    if (!adapter)
        return;
    // The new device list keeps the previous device type when this adapter offers it; otherwise
    // Select takes the first device.
    Side().AdapterInfo = adapter;
    DeviceCombo->clear();
    QVariant data;
    for (const auto& device : adapter->DeviceRecordList) {
        Add(DeviceCombo, QString::fromLatin1(DeviceTypeText(device->DevType)), Pointer(device.get()));
        if (Side().DeviceInfo && device->DevType == Side().DeviceInfo->DevType)
            data = Pointer(device.get());
    }
    Select(DeviceCombo, data);
}

void SettingsDialog::DeviceChanged()
{
    auto* device = SelectedRecord<DeviceRecord>(DeviceCombo);
    if (!device)
        return;
    Side().DeviceInfo = device;
    bool windowed = HasCombo(*device, true);
    bool fullscreen = HasCombo(*device, false);
    WindowedRadio->setEnabled(windowed);
    FullscreenRadio->setEnabled(fullscreen);
    // Windowed stays checked only if it was chosen before and this device supports it; in every
    // other case fullscreen is checked.
    if (Edited.IsWindowed && windowed)
        WindowedRadio->setChecked(true);
    else
        FullscreenRadio->setChecked(true);
    // setChecked does not emit clicked, so the mode lists are rebuilt by calling the handler
    // directly.
    WindowedFullscreenChanged();
}

void SettingsDialog::WindowedFullscreenChanged()
{
    auto* adapter = SelectedRecord<AdapterRecord>(AdapterCombo);
    auto* device = SelectedRecord<DeviceRecord>(DeviceCombo);
    if (!adapter || !device)
        return;
    AdapterFormatCombo->clear();
    ResolutionCombo->clear();
    RefreshRateCombo->clear();
    // In windowed mode the three mode lists each hold only the stored windowed display mode and
    // are disabled. Selecting the adapter format still posts the step that fills the back buffer
    // list.
    if (WindowedRadio->isChecked()) {
        Edited.IsWindowed = true;
        Edited.Windowed.AdapterInfo = adapter;
        Edited.Windowed.DeviceInfo = device;
        const DisplayMode& mode = Edited.Windowed.DisplayMode;
        Add(AdapterFormatCombo, QString::fromLatin1(FormatText(mode.Format, true)), uint(mode.Format));
        Select(AdapterFormatCombo, uint(mode.Format));
        AdapterFormatCombo->setEnabled(false);
        Add(ResolutionCombo, SizeText(mode.Width, mode.Height), SizeData(mode.Width, mode.Height));
        Select(ResolutionCombo, SizeData(mode.Width, mode.Height));
        ResolutionCombo->setEnabled(false);
        Add(RefreshRateCombo, RateText(mode.RefreshRate), mode.RefreshRate);
        Select(RefreshRateCombo, mode.RefreshRate);
        RefreshRateCombo->setEnabled(false);
    } else {
        Edited.IsWindowed = false;
        Edited.Fullscreen.AdapterInfo = adapter;
        Edited.Fullscreen.DeviceInfo = device;
        // In fullscreen mode the list shows each adapter format of the fullscreen combinations
        // once, and prefers the stored fullscreen format; resolution and refresh rate are filled
        // by the posted steps.
        for (const auto& combo : device->FormatComboList)
            if (!combo->IsWindowed)
                AddDistinct(AdapterFormatCombo,
                            QString::fromLatin1(FormatText(combo->AdapterFormat, true)),
                            uint(combo->AdapterFormat));
        Select(AdapterFormatCombo, uint(Edited.Fullscreen.DisplayMode.Format));
        AdapterFormatCombo->setEnabled(true);
        ResolutionCombo->setEnabled(true);
        RefreshRateCombo->setEnabled(true);
    }
}

void SettingsDialog::AdapterFormatChanged()
{
    auto* adapter = SelectedRecord<AdapterRecord>(AdapterCombo);
    auto* device = SelectedRecord<DeviceRecord>(DeviceCombo);
    QVariant format = Selected(AdapterFormatCombo);
    if (!adapter || !device || !format.isValid())
        return;
    const auto adapterFormat = Format(format.toUInt());
    // Only fullscreen rebuilds the resolution list, from the adapter's modes in this format.
    // Windowed keeps its single fixed entry.
    if (!Edited.IsWindowed) {
        DisplayMode& mode = Edited.Fullscreen.DisplayMode;
        mode.Format = adapterFormat;
        ResolutionCombo->clear();
        for (const DisplayMode& m : adapter->DisplayModeList)
            if (m.Format == adapterFormat)
                AddDistinct(ResolutionCombo, SizeText(m.Width, m.Height), SizeData(m.Width, m.Height));
        Select(ResolutionCombo, SizeData(mode.Width, mode.Height));
    }
    BackBufferFormatCombo->clear();
    for (const auto& combo : device->FormatComboList)
        if (combo->IsWindowed == Edited.IsWindowed && combo->AdapterFormat == adapterFormat)
            AddDistinct(BackBufferFormatCombo,
                        QString::fromLatin1(FormatText(combo->BackBufferFormat, true)),
                        uint(combo->BackBufferFormat));
    // The back buffer of the current combination is selected again when it is still offered;
    // otherwise the first one is taken.
    const FormatCombo* current = Side().ComboInfo;
    Select(BackBufferFormatCombo, current ? QVariant(uint(current->BackBufferFormat)) : QVariant());
}

void SettingsDialog::ResolutionChanged()
{
    QVariant size = Selected(ResolutionCombo);
    auto* adapter = SelectedRecord<AdapterRecord>(AdapterCombo);
    // In windowed mode the display mode is fixed, so a resolution step changes nothing.
    if (Edited.IsWindowed || !size.isValid() || !adapter)
        return;
    DisplayMode& mode = Edited.Fullscreen.DisplayMode;
    // This undoes SizeData: 0x02580320 gives a width of 800 and a height of 600.
    mode.Width = size.toUInt() & 0xFFFF;
    mode.Height = size.toUInt() >> 16;
    RefreshRateCombo->clear();
    for (const DisplayMode& m : adapter->DisplayModeList)
        if (m.Format == mode.Format && m.Width == mode.Width && m.Height == mode.Height)
            AddDistinct(RefreshRateCombo, RateText(m.RefreshRate), m.RefreshRate);
    // The stored refresh rate is kept when this size offers it; otherwise the first rate is taken.
    Select(RefreshRateCombo, mode.RefreshRate);
}

void SettingsDialog::RefreshRateChanged()
{
    QVariant rate = Selected(RefreshRateCombo);
    if (!Edited.IsWindowed && rate.isValid())
        Edited.Fullscreen.DisplayMode.RefreshRate = rate.toUInt();
}

void SettingsDialog::BackBufferFormatChanged()
{
    auto* device = SelectedRecord<DeviceRecord>(DeviceCombo);
    QVariant adapterFormat = Selected(AdapterFormatCombo);
    QVariant backBufferFormat = Selected(BackBufferFormatCombo);
    if (!device || !adapterFormat.isValid() || !backBufferFormat.isValid())
        return;
    FormatCombo* found = nullptr;
    // The loop does not stop at a match, so if several combinations match, the last one becomes
    // ComboInfo.
    for (const auto& combo : device->FormatComboList)
        if (combo->IsWindowed == Edited.IsWindowed &&
            combo->AdapterFormat == Format(adapterFormat.toUInt()) &&
            combo->BackBufferFormat == Format(backBufferFormat.toUInt()))
            found = combo.get();
    if (!found)
        return;
    DeviceSetup& side = Side();
    side.ComboInfo = found;

    DepthStencilCombo->clear();
    // Without a depth buffer, one disabled "(not used)" entry is still selected, so the cascade
    // goes on to the multisample list.
    if (Enumerator.AppUsesDepthBuffer) {
        for (Format depth : found->DepthStencilFormatList)
            Add(DepthStencilCombo, QString::fromLatin1(FormatText(depth, true)), uint(depth));
        Select(DepthStencilCombo, uint(side.DepthStencilFormat));
        DepthStencilCombo->setEnabled(true);
    } else {
        Add(DepthStencilCombo, QStringLiteral("(not used)"), uint(D3DFMT_UNKNOWN));
        Select(DepthStencilCombo, uint(D3DFMT_UNKNOWN));
        DepthStencilCombo->setEnabled(false);
    }
    VertexProcessingCombo->clear();
    for (VertexProcessingType type : found->VertexProcessingTypeList)
        Add(VertexProcessingCombo, QString::fromLatin1(VertexProcessingTypeText(type)), uint(type));
    Select(VertexProcessingCombo, uint(side.VertexProcessingType));
    PresentIntervalCombo->clear();
    for (DWORD interval : found->PresentIntervalList)
        Add(PresentIntervalCombo, QString::fromLatin1(PresentIntervalText(interval)), uint(interval));
    Select(PresentIntervalCombo, uint(side.PresentInterval));
}

void SettingsDialog::DepthStencilChanged()
{
    DeviceSetup& side = Side();
    QVariant depthData = Selected(DepthStencilCombo);
    if (!side.ComboInfo || !depthData.isValid())
        return;
    const auto depth = Format(depthData.toUInt());
    // The stored depth format is only overwritten when the app uses a depth buffer.
    if (Enumerator.AppUsesDepthBuffer)
        side.DepthStencilFormat = depth;
    MultisampleCombo->clear();
    const FormatCombo& combo = *side.ComboInfo;
    // Multisample types that DSMSConflictList pairs with the chosen depth format are left out.
    for (std::size_t i = 0; i < combo.MultiSampleTypeList.size(); ++i) {
        MultisampleType type = combo.MultiSampleTypeList[i];
        bool conflict = std::ranges::any_of(combo.DSMSConflictList, [&](const auto& c) {
            return c.DepthStencilFormat == depth && c.MultiSampleType == type;
        });
        if (!conflict)
            Add(MultisampleCombo, QString::fromLatin1(MultisampleTypeText(type)), uint(type));
    }
    Select(MultisampleCombo, uint(side.MultisampleType));
}

void SettingsDialog::MultisampleChanged()
{
    DeviceSetup& side = Side();
    QVariant typeData = Selected(MultisampleCombo);
    if (!side.ComboInfo || !typeData.isValid())
        return;
    const auto type = MultisampleType(typeData.toUInt());
    side.MultisampleType = type;
    const FormatCombo& combo = *side.ComboInfo;
    DWORD levels = 0;
    // MultiSampleQualityList runs parallel to MultiSampleTypeList and gives the number of quality
    // levels for each type; 3 levels list "0", "1" and "2". A type that is not found gives 0
    // levels and an empty list.
    for (std::size_t i = 0; i < combo.MultiSampleTypeList.size(); ++i)
        if (combo.MultiSampleTypeList[i] == type)
            levels = combo.MultiSampleQualityList[i];
    MultisampleQualityCombo->clear();
    for (DWORD quality = 0; quality < levels; ++quality)
        Add(MultisampleQualityCombo, QString::asprintf("%d", int(quality)), uint(quality));
    Select(MultisampleQualityCombo, uint(side.MultisampleQuality));
}

void SettingsDialog::Add(QComboBox* combo, const QString& text, const QVariant& data)
{
    combo->addItem(text, data);
}

// Lists hold each text once; only items shorter than 200 characters are compared.
void SettingsDialog::AddDistinct(QComboBox* combo, const QString& text, const QVariant& data)
{
    // Duplicates are found by text, not by data, with a linear scan.
    for (int i = 0; i < combo->count(); ++i) {
        QString item = combo->itemText(i);
        if (item.size() < 200 && item == text)
            return;
    }
    combo->addItem(text, data);
}

// Selects the item carrying `current`, else the first one, and posts the list's change.
void SettingsDialog::Select(QComboBox* combo, const QVariant& current)
{
    // With no match the first item is taken; an empty list gets index -1. The change is posted
    // even then, and the handler returns on the invalid selection.
    int index = current.isValid() ? combo->findData(current) : -1;
    if (index < 0 && combo->count() > 0)
        index = 0;
    combo->setCurrentIndex(index);
    // at throws for a combo that was never registered through Connect.
    PostChange(ListOf.at(combo));
}

QVariant SettingsDialog::Selected(QComboBox* combo)
{
    // No selection gives an invalid QVariant, which every handler checks.
    return combo->currentIndex() >= 0 ? combo->currentData() : QVariant();
}

template <class T>
T* SettingsDialog::SelectedRecord(QComboBox* combo)
{
    QVariant data = Selected(combo);
    // T must be the record type that was stored in this combo through Pointer.
    return data.isValid() ? reinterpret_cast<T*>(data.value<quintptr>()) : nullptr;
}

}  // namespace fur
