// The "Direct3D Settings" dialog: edits a copy of the device settings among the enumerated
// combinations. Every programmatic selection posts the list's change to the event queue, so
// the dependent lists are rebuilt one step after another.
#pragma once

#include "fur/DeviceEnumerator.h"

#include <QDialog>

#include <map>

class QComboBox;
class QRadioButton;
class QWidget;

namespace fur {

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    SettingsDialog(DeviceEnumerator& enumerator, const DeviceSettings& settings,
                   QWidget* parent = nullptr);

    // Runs the dialog modally; IDOK or IDCANCEL.
    int ShowDialog(QWidget* parent);
    const DeviceSettings& Settings() const { return Edited; }

    // Fills the adapter list and starts the cascade (ShowDialog does this itself).
    void Start();
    // Changes posted and not yet handled.
    int PendingChanges() const { return Pending; }

    QComboBox* AdapterCombo;
    QComboBox* DeviceCombo;
    QRadioButton* WindowedRadio;
    QRadioButton* FullscreenRadio;
    QComboBox* AdapterFormatCombo;
    QComboBox* ResolutionCombo;
    QComboBox* RefreshRateCombo;
    QComboBox* BackBufferFormatCombo;
    QComboBox* DepthStencilCombo;
    QComboBox* MultisampleCombo;
    QComboBox* MultisampleQualityCombo;
    QComboBox* VertexProcessingCombo;
    QComboBox* PresentIntervalCombo;

private:
    enum class List {
        Adapter, Device, AdapterFormat, Resolution, RefreshRate, BackBufferFormat,
        DepthStencil, Multisample, MultisampleQuality, VertexProcessing, PresentInterval,
    };

    void BuildControls();
    void Connect(QComboBox* combo, List list);
    void PostChange(List list);
    void FitContent();
    void Changed(List list);

    void AdapterChanged();
    void DeviceChanged();
    void WindowedFullscreenChanged();
    void AdapterFormatChanged();
    void ResolutionChanged();
    void RefreshRateChanged();
    void BackBufferFormatChanged();
    void DepthStencilChanged();
    void MultisampleChanged();

    DeviceSetup& Side() { return Edited.Active(); }
    void Add(QComboBox* combo, const QString& text, const QVariant& data);
    void AddDistinct(QComboBox* combo, const QString& text, const QVariant& data);
    void Select(QComboBox* combo, const QVariant& current);
    static QVariant Selected(QComboBox* combo);
    template <class T>
    static T* SelectedRecord(QComboBox* combo);

    DeviceEnumerator& Enumerator;
    DeviceSettings Edited;
    int Pending = 0;
    std::map<QComboBox*, List> ListOf;
};

}  // namespace fur
