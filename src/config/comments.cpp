#include "config/comments.hpp"

namespace tovrick::config {

namespace {

// Two places for values, each written {}: the built-in server address, then "webpki".
constexpr std::string_view template_en = R"txt(# Tovrick configuration. Restart Tovrick after editing it (tray menu "Quit Tovrick", then open Tovrick again).
# Tovrick maintains this file (it saves the control code, the autostart setting, the UI language and the main window's "My devices"); your edits and comments are kept.
# If it gets deleted by accident, Tovrick recreates it with the default settings, keeping the control code and your devices.

# Relay server address host:port (UDP). Without it the address built into the program is used: {}
# The address and the certificate fingerprint below can also be changed in the main window's Settings → Server, taking effect right away
# server = "relay.example.com:4433"

# SHA-256 fingerprint of the relay server certificate (the 64 hex digits printed in the server log, `:` and spaces are allowed).
# "" means no fixed fingerprint: the server's certificate is remembered on the first connection ([server_trust] below) and a different one is refused later. Without it the built-in fingerprint is used: {}
# server_fp = ""

# Start with Windows. Installed for all users: the host service runs after boot (the computer can be controlled before anyone signs in),
# and the tray icon shows up after signing in. Installed just for one user: Tovrick starts in the tray when that user signs in. Can also be changed in the main window's Settings → This device
autostart = true

# Control code: assigned by the server the first time, then always the same (across restarts, disconnects and upgrades).
# "Change control code" on the main window's home page gets a new one; delete code and secret to get a new one at the next start.
# secret proves to the server that this computer owns the code. It's encrypted with Windows DPAPI, only Tovrick on this computer can read it
[code]
)txt";

constexpr std::string_view template_zh = R"txt(# Tovrick 配置文件。修改后要重新启动 Tovrick 才生效（托盘菜单"退出 Tovrick"，然后再打开 Tovrick）。
# 这个文件由 Tovrick 维护（保存控制码、开机自动启动、界面语言、主窗口的"我的设备"），手动修改的内容和注释都会保留。
# 不小心删掉了也没关系：Tovrick 会按默认配置重新生成，控制码和我的设备不会丢。

# 中转服务器地址 host:port（UDP）。不设置时使用编译进程序的地址：{}
# 服务器地址和下面的证书指纹也可以在主窗口的设置 → 服务器里修改，马上生效
# server = "relay.example.com:4433"

# 中转服务器证书的 SHA-256 指纹（服务器日志里打印的 64 位十六进制，可以用 : 或空格分隔）。
# 设为 "" 表示不固定指纹：第一次连接时记住服务器的证书（下面的 [server_trust]），之后证书变了就拒绝连接。不设置时使用编译进程序的指纹：{}
# server_fp = ""

# 开机自动启动。为所有用户安装时：开机后被控端服务自动运行（登录之前也能被控制），登录后显示托盘图标；
# 仅为当前用户安装时：这个用户登录后自动在托盘里打开 Tovrick。主窗口的设置 → 本机里也可以切换
autostart = true

# 控制码：第一次连上服务器时由服务器分配，之后一直使用同一个（重启、掉线、升级都不变）。
# 主窗口主页上的"更换控制码"会换一个新的；删掉 code 和 secret 则下次启动时重新分配。
# secret 是取回这个控制码的凭据，用 Windows DPAPI 加密过，只有这台电脑上的 Tovrick 能解开
[code]
)txt";

struct KeyComment {
    std::string_view key;
    std::string_view en;
    std::string_view zh;  // empty: the same text in every language
};

constexpr KeyComment key_comments[] = {
    {"server",
     R"txt(# Relay server address host:port (UDP), saved when you change it in the main window's Settings → Server. Delete this line to use the address built into the program
)txt",
     R"txt(# 中转服务器地址 host:port（UDP），在主窗口的设置 → 服务器里修改时记下。删掉这一项就用编译进程序的地址
)txt"},
    {"server_fp",
     R"txt(# SHA-256 fingerprint of the relay server certificate, saved when you change it in the main window's Settings → Server. "" means no fixed fingerprint: the server's certificate is remembered on the first connection. Delete this line to use the built-in fingerprint
)txt",
     R"txt(# 中转服务器证书的 SHA-256 指纹，在主窗口的设置 → 服务器里修改时记下。"" 表示不固定：第一次连接时记住服务器的证书。删掉这一项就用编译进程序的指纹
)txt"},
    {"autostart",
     R"txt(# Open at login ("Open at Login" in System Settings → General → Login Items). Turned on the first time Tovrick runs from the Applications folder.
# System Settings is what counts: switch it in the menu bar icon's menu or in System Settings and this line follows; editing only this line has no effect
)txt",
     R"txt(# 登录时自动启动（"系统设置 → 通用 → 登录项"里的"登录时打开"）。第一次从"应用程序"文件夹运行时默认打开。
# 以系统设置为准：在菜单栏图标的菜单里切换、或者在系统设置里改，这里都会跟着更新；只改这一项不起作用
)txt"},
    {"language",
     R"txt(# UI language: "zh" (Simplified Chinese) or "en" (English), saved when you switch it in the main window's settings. Delete this line to follow the system language
)txt",
     R"txt(# 界面语言："zh"（简体中文）或 "en"（English），在主窗口的设置里切换时记下。删掉这一项就跟随系统语言
)txt"},
    {"theme",
     R"txt(# The main window's appearance: "system" (follow the system, the default), "light" or "dark", saved when you switch it in the main window's settings
)txt",
     R"txt(# 主窗口的外观："system"（跟随系统，默认）、"light"（浅色）或 "dark"（深色），在主窗口的设置里切换时记下
)txt"},
    {"client_profile",
     R"txt(# Perfil de pre-cadastro tecnico Fennomar Pro
)txt",
     ""},
    {"auth_session",
     R"txt(# Sessao autenticada do tecnico no servidor Fennomar Pro
)txt",
     ""},
    {"unattended_access",
     R"txt(# Permitir acesso sem supervisao (quando false, exibe popup de Aceitar/Rejeitar antes de liberar a tela)
)txt",
     ""},
    {"lock_on_end",
     R"txt(# Lock the screen when the remote control ends (the controller disconnects; if it dropped, after 30 seconds for it to reconnect), which also ends privacy mode. Saved when you switch it in the main window's Settings → This device
)txt",
     R"txt(# 远程控制结束后锁屏（控制端断开；断线的话等它重连 30 秒），防窥模式也随之退出。在主窗口的设置 → 本机里切换时记下
)txt"},
    {"remote_terminal",
     R"txt(# Allow remote terminal: paired controllers can open a command-line terminal on this computer as the signed-in user, without the screen. Saved when you switch it in the main window's Settings → This device.
# Change the shell with terminal_shell (a whole command line on Windows, the shell's path on macOS / Linux); takes effect after a restart
)txt",
     R"txt(# 允许远程终端：配对过的控制端不看画面，以登录的用户的身份在这台电脑上开命令行终端。在主窗口的设置 → 本机里切换时记下。
# 终端里跑什么 shell 可以用 terminal_shell 改（Windows 是一整条命令行，macOS / Linux 是 shell 的路径），重新启动后生效
)txt"},
    {"prevent_sleep",
     R"txt(# Prevent automatic sleeping (macOS): while Tovrick runs as a host on a power adapter, the computer doesn't sleep when idle, so it can always be reached (the display still turns off). Saved when you switch it in the main window's Settings → This device
)txt",
     R"txt(# 不自动睡眠（macOS）：Tovrick 作为被控端运行、接着外接电源时，电脑不因为空闲而睡眠，一直能被连接（显示器照常熄灭）。在主窗口的设置 → 本机里切换时记下
)txt"},
    {"pause_awdl",
     R"txt(# Pause AirDrop during remote control (macOS): while on Wi-Fi and being controlled or controlling another computer, pause AWDL (the Wi-Fi peer-to-peer link of AirDrop, AirPlay, Sidecar, Universal Control and the like) so remote control doesn't stutter now and then; it resumes afterwards. Needs a small helper; saved when you switch it in the main window's Settings → This device
)txt",
     R"txt(# 远程控制时暂停隔空投送（macOS）：用 Wi-Fi 联网、被远程控制或者控制别的电脑时暂停 AWDL（隔空投送、隔空播放、随航、通用控制等用的 Wi-Fi 直连），远程控制不再周期性地卡顿，结束后恢复。要装一个小组件，在主窗口的设置 → 本机里打开、关掉时记下
)txt"},
    {"update_channel",
     R"txt(# Update channel: "stable" (releases, the default) or "prerelease" (also the -rc versions being tested: new features sooner, possibly unstable). Saved when you switch it in the main window's Settings → Updates. Updates only go forward: switching back to stable doesn't downgrade
)txt",
     R"txt(# 更新通道："stable"（正式版，默认）或 "prerelease"（预发布版：也升级到正在测试的 -rc 版本，新功能来得早，可能不稳定）。在主窗口的设置 → 更新里切换时记下。只往新版本升级：换回正式版不会降级
)txt"},
    {"check_updates",
     R"txt(# Check for updates automatically (asks GitHub after starting and every 6 hours). A new version is only announced; it's downloaded and installed when you click "Update". Saved when you switch it in the main window's Settings → Updates
)txt",
     R"txt(# 自动检查更新（启动后和每 6 小时问一次 GitHub）。发现新版本只提示，点了"更新"才下载安装。在主窗口的设置 → 更新里切换时记下
)txt"},
    {"server_trust",
     R"txt(# Certificate fingerprint remembered on the first connection to the relay server (used when server_fp isn't set): if the server's certificate changes later, Tovrick refuses to connect, so nobody can impersonate the server.
# If the server really got a new certificate, delete this section (or set the new server_fp) and restart Tovrick
)txt",
     R"txt(# 第一次连上中转服务器时记下的证书指纹（没有设置 server_fp 时使用）：之后服务器的证书变了就拒绝连接，防止有人冒充服务器。
# 服务器确实换了证书时，删掉这一段（或者写上新的 server_fp），然后重新启动 Tovrick
)txt"},
};

}  // namespace
std::string comment_template(bool chinese) {
    std::string text(chinese ? template_zh : template_en);
    for (const std::string_view value : {builtin_server, std::string_view("webpki")}) {
        const auto at = text.find("{}");
        text.replace(at, 2, value);
    }
    return text;
}

std::optional<std::string_view> key_comment(std::string_view key, bool chinese) {
    for (const auto& c : key_comments)
        if (c.key == key) return chinese && !c.zh.empty() ? c.zh : c.en;
    return std::nullopt;
}

}  // namespace tovrick::config
