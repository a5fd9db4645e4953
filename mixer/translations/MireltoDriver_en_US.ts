<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>LevelMeter</name>
    <message>
        <source>Click to reset the clip light.</source>
        <translation>Click to reset the clip light.</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>声卡未连接！</source>
        <translation>Sound card not connected!</translation>
    </message>
</context>
<context>
    <name>PresetMenu</name>
    <message>
        <source>Save Preset...</source>
        <translation>Save Preset...</translation>
    </message>
    <message>
        <source>Recall Preset</source>
        <translation>Recall Preset</translation>
    </message>
    <message>
        <source>Rename Preset</source>
        <translation>Rename Preset</translation>
    </message>
    <message>
        <source>Delete Preset</source>
        <translation>Delete Preset</translation>
    </message>
    <message>
        <source>Export Preset...</source>
        <translation>Export Preset...</translation>
    </message>
    <message>
        <source>Import Preset...</source>
        <translation>Import Preset...</translation>
    </message>
    <message>
        <source>Save Preset</source>
        <translation>Save Preset</translation>
    </message>
    <message>
        <source>Preset name:</source>
        <translation>Preset name:</translation>
    </message>
    <message>
        <source>A preset named &quot;%1&quot; already exists. Replace it?</source>
        <translation>A preset named &quot;%1&quot; already exists. Replace it?</translation>
    </message>
    <message>
        <source>The preset could not be saved.</source>
        <translation>The preset could not be saved.</translation>
    </message>
    <message>
        <source>The preset &quot;%1&quot; was not recalled: %2</source>
        <translation>The preset &quot;%1&quot; was not recalled: %2</translation>
    </message>
    <message>
        <source>New name:</source>
        <translation>New name:</translation>
    </message>
    <message>
        <source>A preset named &quot;%1&quot; already exists.</source>
        <translation>A preset named &quot;%1&quot; already exists.</translation>
    </message>
    <message>
        <source>Delete the preset &quot;%1&quot;?</source>
        <translation>Delete the preset &quot;%1&quot;?</translation>
    </message>
    <message>
        <source>Export Preset</source>
        <translation>Export Preset</translation>
    </message>
    <message>
        <source>Presets (*.ini)</source>
        <translation>Presets (*.ini)</translation>
    </message>
    <message>
        <source>The preset could not be written to %1.</source>
        <translation>The preset could not be written to %1.</translation>
    </message>
    <message>
        <source>Import Preset</source>
        <translation>Import Preset</translation>
    </message>
    <message>
        <source>The file was not imported: %1</source>
        <translation>The file was not imported: %1</translation>
    </message>
    <message>
        <source>%1 and %2</source>
        <translation>%1 and %2</translation>
    </message>
    <message>
        <source>Phantom Power</source>
        <translation>Phantom Power</translation>
    </message>
    <message>
        <source>48V will be switched on for %1. Continue?</source>
        <translation>48V will be switched on for %1. Continue?</translation>
    </message>
</context>
<context>
    <name>PresetStore</name>
    <message>
        <source>Please enter a name for the preset.</source>
        <translation>Please enter a name for the preset.</translation>
    </message>
    <message>
        <source>The name is too long (at most %1 characters).</source>
        <translation>The name is too long (at most %1 characters).</translation>
    </message>
    <message>
        <source>The name must not contain control characters.</source>
        <translation>The name must not contain control characters.</translation>
    </message>
    <message>
        <source>There is no preset of this name.</source>
        <translation>There is no preset of this name.</translation>
    </message>
    <message>
        <source>The file cannot be read.</source>
        <translation>The file cannot be read.</translation>
    </message>
    <message>
        <source>The file is too large to be a preset.</source>
        <translation>The file is too large to be a preset.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a setting of this model.</source>
        <translation>&quot;%1&quot; is not a setting of this model.</translation>
    </message>
    <message>
        <source>It holds no settings of this model.</source>
        <translation>It holds no settings of this model.</translation>
    </message>
    <message>
        <source>%1 is not a number: &quot;%2&quot;.</source>
        <translation>%1 is not a number: &quot;%2&quot;.</translation>
    </message>
    <message>
        <source>%1 is %2, outside the range %3 to %4.</source>
        <translation>%1 is %2, outside the range %3 to %4.</translation>
    </message>
    <message>
        <source>%1 is neither true nor false: &quot;%2&quot;.</source>
        <translation>%1 is neither true nor false: &quot;%2&quot;.</translation>
    </message>
    <message>
        <source>%1 holds a typed value, which no preset has: &quot;%2&quot;.</source>
        <translation>%1 holds a typed value, which no preset has: &quot;%2&quot;.</translation>
    </message>
    <message>
        <source>%1 is given more than once.</source>
        <translation>%1 is given more than once.</translation>
    </message>
    <message>
        <source>It lacks these settings of this model: %1.</source>
        <translation>It lacks these settings of this model: %1.</translation>
    </message>
</context>
<context>
    <name>Settings</name>
    <message>
        <source>Settings</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Buffer Size</source>
        <translation>Buffer Size</translation>
    </message>
    <message>
        <source>USB Latency Size</source>
        <translation>USB Latency Size</translation>
    </message>
    <message>
        <source>Safe Mode</source>
        <translation>Safe Mode</translation>
    </message>
    <message>
        <source>USB Error</source>
        <translation>USB Error</translation>
    </message>
    <message>
        <source>USB Error Count: %1</source>
        <translation>USB Error Count: %1</translation>
    </message>
    <message>
        <source>The device did not take this setting. It keeps the one shown, and audio is running again.</source>
        <translation>The device did not take this setting. It keeps the one shown, and audio is running again.</translation>
    </message>
    <message>
        <source>The device did not take this setting, and audio could not be started again. Check the connection to the interface.</source>
        <translation>The device did not take this setting, and audio could not be started again. Check the connection to the interface.</translation>
    </message>
</context>
<context>
    <name>TrayIcon</name>
    <message>
        <source>Quit</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>Setup</source>
        <translation>Setup</translation>
    </message>
    <message>
        <source>Main Window</source>
        <translation>Main Window</translation>
    </message>
    <message>
        <source>Upgrade Firmware</source>
        <translation>Upgrade Firmware</translation>
    </message>
    <message>
        <source>Refresh Audio Device</source>
        <translation>Refresh Audio Device</translation>
    </message>
    <message>
        <source>Win Sound Pannel</source>
        <translation>Win Sound Pannel</translation>
    </message>
    <message>
        <source>Restart the Windows shell (Explorer) so that Windows finds the audio device again? The taskbar and every Explorer window close and come back.</source>
        <translation>Restart the Windows shell (Explorer) so that Windows finds the audio device again? The taskbar and every Explorer window close and come back.</translation>
    </message>
    <message>
        <source>Upgrade the interface&apos;s firmware now? Audio stops at once: the interface restarts into its upgrade mode and is gone until the upgrade ends. Do not unplug it meanwhile.</source>
        <translation>Upgrade the interface&apos;s firmware now? Audio stops at once: the interface restarts into its upgrade mode and is gone until the upgrade ends. Do not unplug it meanwhile.</translation>
    </message>
    <message>
        <source>No interface answered: the firmware upgrade did not start.</source>
        <translation>No interface answered: the firmware upgrade did not start.</translation>
    </message>
    <message>
        <source>The interface took the upgrade command and restarts into its upgrade mode.</source>
        <translation>The interface took the upgrade command and restarts into its upgrade mode.</translation>
    </message>
    <message>
        <source>The interface did not take the upgrade command: the firmware upgrade did not start.</source>
        <translation>The interface did not take the upgrade command: the firmware upgrade did not start.</translation>
    </message>
</context>
<context>
    <name>qs</name>
    <message>
        <source>MIC</source>
        <translation>MIC</translation>
    </message>
    <message>
        <source>Gain</source>
        <translation>Gain</translation>
    </message>
    <message>
        <source>Volume</source>
        <translation>Volume</translation>
    </message>
    <message>
        <source>DIRECT</source>
        <translation>DIRECT</translation>
    </message>
</context>
<context>
    <name>rv1</name>
    <message>
        <source>INPUT</source>
        <translation>INPUT</translation>
    </message>
    <message>
        <source>HEADPHONE</source>
        <translation>HEADPHONE</translation>
    </message>
    <message>
        <source>Gain</source>
        <translation>Gain</translation>
    </message>
    <message>
        <source>Volume</source>
        <translation>Volume</translation>
    </message>
    <message>
        <source>MIC</source>
        <translation>MIC</translation>
    </message>
    <message>
        <source>INST</source>
        <translation>INST</translation>
    </message>
    <message>
        <source>DIRECT</source>
        <translation>DIRECT</translation>
    </message>
    <message>
        <source>Phone To HP Volume</source>
        <translation>Phone To HP Volume</translation>
    </message>
</context>
<context>
    <name>rv2</name>
    <message>
        <source>MIC1</source>
        <translation>MIC1</translation>
    </message>
    <message>
        <source>MIC2</source>
        <translation>MIC2</translation>
    </message>
    <message>
        <source>SPEAKER</source>
        <translation>SPEAKER</translation>
    </message>
    <message>
        <source>HEADPHONE</source>
        <translation>HEADPHONE</translation>
    </message>
    <message>
        <source>Gain</source>
        <translation>Gain</translation>
    </message>
    <message>
        <source>Volume</source>
        <translation>Volume</translation>
    </message>
    <message>
        <source>DIRECT</source>
        <translation>DIRECT</translation>
    </message>
    <message>
        <source>Phone To SP Volume</source>
        <translation>Phone To SP Volume</translation>
    </message>
    <message>
        <source>Phone To HP Volume</source>
        <translation>Phone To HP Volume</translation>
    </message>
</context>
<context>
    <name>rv2max</name>
    <message>
        <source>MIC1</source>
        <translation>MIC1</translation>
    </message>
    <message>
        <source>MIC2</source>
        <translation>MIC2</translation>
    </message>
    <message>
        <source>SPEAKER</source>
        <translation>SPEAKER</translation>
    </message>
    <message>
        <source>HEADPHONE</source>
        <translation>HEADPHONE</translation>
    </message>
    <message>
        <source>Gain</source>
        <translation>Gain</translation>
    </message>
    <message>
        <source>Volume</source>
        <translation>Volume</translation>
    </message>
    <message>
        <source>MIC</source>
        <translation>MIC</translation>
    </message>
    <message>
        <source>INST</source>
        <translation>INST</translation>
    </message>
    <message>
        <source>DIRECT</source>
        <translation>DIRECT</translation>
    </message>
    <message>
        <source>Phone To SP Volume</source>
        <translation>Phone To SP Volume</translation>
    </message>
    <message>
        <source>Phone To HP Volume</source>
        <translation>Phone To HP Volume</translation>
    </message>
</context>
</TS>
