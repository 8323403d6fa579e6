#pragma once

#include <string>
#include <unordered_set>

namespace ovrin {

class SettingsManager;
struct PanePluginViewData;

// The plug-in panels open in each profile's terminal panes, kept in the setting "views.plugin_panel_state": a JSON
// object from the profile id in decimal to an array of plug-in ids. Text that does not parse reads as no panels and
// is replaced by a valid object at the next change.
using PluginPanelSet = std::unordered_set<std::string>;

// Empty for a profile id of 0 or less, for text that is not JSON and for a profile without an array.
PluginPanelSet loadPluginPanelState(const SettingsManager& settings, int profileId);
// Nothing for a profile id of 0 or less; an empty set removes the profile's key.
void savePluginPanelState(SettingsManager& settings, int profileId, const PluginPanelSet& open);

// Opens the plug-in's panel when it is closed and closes it when open, under the data's lock; then, outside the lock,
// hands a copy of the new set to the data's save callback when one is installed. A null data does nothing.
void togglePluginPanel(PanePluginViewData* data, const std::string& pluginId);

// A new pane's panels: the set stored for the profile goes into the data, and the data's save callback stores every
// later change for that profile. The settings must outlive the data.
void openStoredPluginPanels(PanePluginViewData& data, SettingsManager& settings, int profileId);

// A pane made by a split opens no panel: its data's open set is emptied without storing anything, so the profile
// keeps the panels the other pane shows (and opens them in its next tab) until this pane changes its own.
void startWithoutPanels(PanePluginViewData& data);

} // namespace ovrin
