<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>LevelMeter</name>
    <message>
        <source>Click to reset the clip light.</source>
        <translation>单击以熄灭削波指示灯。</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>声卡未连接！</source>
        <translation>声卡未连接！</translation>
    </message>
</context>
<context>
    <name>PresetMenu</name>
    <message>
        <source>Save Preset...</source>
        <translation>保存预设...</translation>
    </message>
    <message>
        <source>Recall Preset</source>
        <translation>调用预设</translation>
    </message>
    <message>
        <source>Rename Preset</source>
        <translation>重命名预设</translation>
    </message>
    <message>
        <source>Delete Preset</source>
        <translation>删除预设</translation>
    </message>
    <message>
        <source>Export Preset...</source>
        <translation>导出预设...</translation>
    </message>
    <message>
        <source>Import Preset...</source>
        <translation>导入预设...</translation>
    </message>
    <message>
        <source>Save Preset</source>
        <translation>保存预设</translation>
    </message>
    <message>
        <source>Preset name:</source>
        <translation>预设名称：</translation>
    </message>
    <message>
        <source>A preset named &quot;%1&quot; already exists. Replace it?</source>
        <translation>名为“%1”的预设已存在。要替换它吗？</translation>
    </message>
    <message>
        <source>The preset could not be saved.</source>
        <translation>无法保存预设。</translation>
    </message>
    <message>
        <source>The preset &quot;%1&quot; was not recalled: %2</source>
        <translation>未调用预设“%1”：%2</translation>
    </message>
    <message>
        <source>New name:</source>
        <translation>新名称：</translation>
    </message>
    <message>
        <source>A preset named &quot;%1&quot; already exists.</source>
        <translation>名为“%1”的预设已存在。</translation>
    </message>
    <message>
        <source>Delete the preset &quot;%1&quot;?</source>
        <translation>要删除预设“%1”吗？</translation>
    </message>
    <message>
        <source>Export Preset</source>
        <translation>导出预设</translation>
    </message>
    <message>
        <source>Presets (*.ini)</source>
        <translation>预设 (*.ini)</translation>
    </message>
    <message>
        <source>The preset could not be written to %1.</source>
        <translation>无法将预设写入 %1。</translation>
    </message>
    <message>
        <source>Import Preset</source>
        <translation>导入预设</translation>
    </message>
    <message>
        <source>The file was not imported: %1</source>
        <translation>未导入该文件：%1</translation>
    </message>
    <message>
        <source>%1 and %2</source>
        <translation>%1和%2</translation>
    </message>
    <message>
        <source>Phantom Power</source>
        <translation>幻象电源</translation>
    </message>
    <message>
        <source>48V will be switched on for %1. Continue?</source>
        <translation>将为%1打开48V幻象电源。是否继续？</translation>
    </message>
</context>
<context>
    <name>PresetStore</name>
    <message>
        <source>Please enter a name for the preset.</source>
        <translation>请输入预设名称。</translation>
    </message>
    <message>
        <source>The name is too long (at most %1 characters).</source>
        <translation>名称过长（最多 %1 个字符）。</translation>
    </message>
    <message>
        <source>The name must not contain control characters.</source>
        <translation>名称不能包含控制字符。</translation>
    </message>
    <message>
        <source>There is no preset of this name.</source>
        <translation>没有此名称的预设。</translation>
    </message>
    <message>
        <source>The file cannot be read.</source>
        <translation>无法读取该文件。</translation>
    </message>
    <message>
        <source>The file is too large to be a preset.</source>
        <translation>文件过大，不是预设文件。</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a setting of this model.</source>
        <translation>“%1”不是此型号的设置。</translation>
    </message>
    <message>
        <source>It holds no settings of this model.</source>
        <translation>其中没有此型号的设置。</translation>
    </message>
    <message>
        <source>%1 is not a number: &quot;%2&quot;.</source>
        <translation>%1 不是数字：“%2”。</translation>
    </message>
    <message>
        <source>%1 is %2, outside the range %3 to %4.</source>
        <translation>%1 为 %2，超出 %3 到 %4 的范围。</translation>
    </message>
    <message>
        <source>%1 is neither true nor false: &quot;%2&quot;.</source>
        <translation>%1 既不是 true 也不是 false：“%2”。</translation>
    </message>
    <message>
        <source>%1 holds a typed value, which no preset has: &quot;%2&quot;.</source>
        <translation>%1 是带类型的值，预设中不会有：“%2”。</translation>
    </message>
    <message>
        <source>%1 is given more than once.</source>
        <translation>%1 出现了不止一次。</translation>
    </message>
    <message>
        <source>It lacks these settings of this model: %1.</source>
        <translation>缺少此型号的以下设置：%1。</translation>
    </message>
</context>
<context>
    <name>Settings</name>
    <message>
        <source>Settings</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>Buffer Size</source>
        <translation>缓冲区大小</translation>
    </message>
    <message>
        <source>USB Latency Size</source>
        <translation>USB延迟大小</translation>
    </message>
    <message>
        <source>Safe Mode</source>
        <translation>安全模式</translation>
    </message>
    <message>
        <source>USB Error</source>
        <translation>USB错误</translation>
    </message>
    <message>
        <source>USB Error Count: %1</source>
        <translation>USB错误计数：%1</translation>
    </message>
    <message>
        <source>The device did not take this setting. It keeps the one shown, and audio is running again.</source>
        <translation>声卡未接受此设置，仍使用所显示的设置，音频已重新启动。</translation>
    </message>
    <message>
        <source>The device did not take this setting, and audio could not be started again. Check the connection to the interface.</source>
        <translation>声卡未接受此设置，音频也未能重新启动。请检查声卡的连接。</translation>
    </message>
</context>
<context>
    <name>TrayIcon</name>
    <message>
        <source>Quit</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>Setup</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>Main Window</source>
        <translation>主窗口</translation>
    </message>
    <message>
        <source>Upgrade Firmware</source>
        <translation>升级固件</translation>
    </message>
    <message>
        <source>Refresh Audio Device</source>
        <translation>刷新音频设备</translation>
    </message>
    <message>
        <source>Win Sound Pannel</source>
        <translation>Windows声音面板</translation>
    </message>
    <message>
        <source>Restart the Windows shell (Explorer) so that Windows finds the audio device again? The taskbar and every Explorer window close and come back.</source>
        <translation>重启 Windows 外壳（资源管理器），让 Windows 重新找到音频设备吗？任务栏和所有资源管理器窗口会关闭后重新出现。</translation>
    </message>
    <message>
        <source>Upgrade the interface&apos;s firmware now? Audio stops at once: the interface restarts into its upgrade mode and is gone until the upgrade ends. Do not unplug it meanwhile.</source>
        <translation>现在升级接口的固件吗？音频会立即停止：接口将重启进入升级模式，升级结束前不可用。升级期间请勿拔出接口。</translation>
    </message>
    <message>
        <source>No interface answered: the firmware upgrade did not start.</source>
        <translation>没有接口响应：固件升级未开始。</translation>
    </message>
    <message>
        <source>The interface took the upgrade command and restarts into its upgrade mode.</source>
        <translation>接口已接受升级命令，正在重启进入升级模式。</translation>
    </message>
    <message>
        <source>The interface did not take the upgrade command: the firmware upgrade did not start.</source>
        <translation>接口未接受升级命令：固件升级未开始。</translation>
    </message>
</context>
<context>
    <name>qs</name>
    <message>
        <source>MIC</source>
        <translation>麦克风</translation>
    </message>
    <message>
        <source>Gain</source>
        <translation>增益</translation>
    </message>
    <message>
        <source>Volume</source>
        <translation>音量</translation>
    </message>
    <message>
        <source>DIRECT</source>
        <translation>直接监听</translation>
    </message>
</context>
<context>
    <name>rv1</name>
    <message>
        <source>INPUT</source>
        <translation>输入</translation>
    </message>
    <message>
        <source>HEADPHONE</source>
        <translation>耳机</translation>
    </message>
    <message>
        <source>Gain</source>
        <translation>增益</translation>
    </message>
    <message>
        <source>Volume</source>
        <translation>音量</translation>
    </message>
    <message>
        <source>MIC</source>
        <translation>麦克风</translation>
    </message>
    <message>
        <source>INST</source>
        <translation>乐器</translation>
    </message>
    <message>
        <source>DIRECT</source>
        <translation>直接监听</translation>
    </message>
    <message>
        <source>Phone To HP Volume</source>
        <translation>手机到耳机音量</translation>
    </message>
</context>
<context>
    <name>rv2</name>
    <message>
        <source>MIC1</source>
        <translation>麦克风1</translation>
    </message>
    <message>
        <source>MIC2</source>
        <translation>麦克风2</translation>
    </message>
    <message>
        <source>SPEAKER</source>
        <translation>音箱</translation>
    </message>
    <message>
        <source>HEADPHONE</source>
        <translation>耳机</translation>
    </message>
    <message>
        <source>Gain</source>
        <translation>增益</translation>
    </message>
    <message>
        <source>Volume</source>
        <translation>音量</translation>
    </message>
    <message>
        <source>DIRECT</source>
        <translation>直接监听</translation>
    </message>
    <message>
        <source>Phone To SP Volume</source>
        <translation>手机到音箱音量</translation>
    </message>
    <message>
        <source>Phone To HP Volume</source>
        <translation>手机到耳机音量</translation>
    </message>
</context>
<context>
    <name>rv2max</name>
    <message>
        <source>MIC1</source>
        <translation>麦克风1</translation>
    </message>
    <message>
        <source>MIC2</source>
        <translation>麦克风2</translation>
    </message>
    <message>
        <source>SPEAKER</source>
        <translation>音箱</translation>
    </message>
    <message>
        <source>HEADPHONE</source>
        <translation>耳机</translation>
    </message>
    <message>
        <source>Gain</source>
        <translation>增益</translation>
    </message>
    <message>
        <source>Volume</source>
        <translation>音量</translation>
    </message>
    <message>
        <source>MIC</source>
        <translation>麦克风</translation>
    </message>
    <message>
        <source>INST</source>
        <translation>乐器</translation>
    </message>
    <message>
        <source>DIRECT</source>
        <translation>直接监听</translation>
    </message>
    <message>
        <source>Phone To SP Volume</source>
        <translation>手机到音箱音量</translation>
    </message>
    <message>
        <source>Phone To HP Volume</source>
        <translation>手机到耳机音量</translation>
    </message>
</context>
</TS>
