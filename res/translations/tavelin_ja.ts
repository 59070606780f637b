<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>AudioPath</name>
    <message>
        <source>Enter a UDP port number from 1 to 65535.</source>
        <translation>1 から 65535 までの UDP ポート番号を入力してください。</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a usable UDP port number. Enter a number from 1 to 65535.</source>
        <translation>「%1」は使用できる UDP ポート番号ではありません。1 から 65535 までの番号を入力してください。</translation>
    </message>
    <message>
        <source>number %1</source>
        <translation>（番号 %1）</translation>
    </message>
    <message>
        <source>The output device %1 could not be opened.
%2</source>
        <translation>出力デバイス%1を開けませんでした。
%2</translation>
    </message>
    <message>
        <source>&quot;%1&quot;</source>
        <comment>a device name in a sentence</comment>
        <translation>「%1」</translation>
    </message>
    <message>
        <source>The network settings cannot be used.
%1</source>
        <translation>ネットワークの設定を使用できません。
%1</translation>
    </message>
</context>
<context>
    <name>CAboutDlg</name>
    <message>
        <source>Version Info : Tavelin</source>
        <translation>Version Info : Tavelin</translation>
    </message>
    <message>
        <source>Tavelin, Version %1</source>
        <translation>Tavelin, Version %1</translation>
    </message>
    <message>
        <source>Plays PCM audio from UDP</source>
        <translation>UDP の PCM 音声を再生</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>CCommandLineParser</name>
    <message>
        <source>Show this help and exit.</source>
        <translation>このヘルプを表示して終了します。</translation>
    </message>
    <message>
        <source>Show the version and exit.</source>
        <translation>バージョンを表示して終了します。</translation>
    </message>
    <message>
        <source>Receive on UDP port &lt;port&gt; instead of the saved one.</source>
        <translation>保存されたポートではなく UDP ポート &lt;ポート&gt; で受信します。</translation>
    </message>
    <message>
        <source>port</source>
        <translation>ポート</translation>
    </message>
    <message>
        <source>Play on &lt;device&gt;: its number, id or name as --list-devices prints them, instead of the saved one.</source>
        <translation>保存されたデバイスではなく &lt;デバイス&gt; で再生します。デバイスは --list-devices が表示する番号、ID、名前のどれかで指定します。</translation>
    </message>
    <message>
        <source>device</source>
        <translation>デバイス</translation>
    </message>
    <message>
        <source>Press Start once the window is up.</source>
        <translation>ウィンドウが開いたら Start を押します。</translation>
    </message>
    <message>
        <source>With --headless: print a status line to standard error every &lt;seconds&gt;.</source>
        <translation>--headless と併用します。&lt;秒数&gt; ごとに状態を 1 行、標準エラー出力に表示します。</translation>
    </message>
    <message>
        <source>seconds</source>
        <translation>秒数</translation>
    </message>
    <message>
        <source>Print the output devices, one a line: number, id and name, separated by tabs; then exit.</source>
        <translation>出力デバイスを 1 行に 1 つずつ、番号、ID、名前をタブで区切って表示し、終了します。</translation>
    </message>
    <message>
        <source>Use the sound system &lt;name&gt; (alsa or pulse).</source>
        <translation>サウンドシステム &lt;名前&gt;（alsa または pulse）を使います。</translation>
    </message>
    <message>
        <source>name</source>
        <translation>名前</translation>
    </message>
    <message>
        <source>Exact timing: play every byte as received, without rate control.</source>
        <translation>正確なタイミング: レート制御をせず、受信したバイトをすべてそのまま再生します。</translation>
    </message>
    <message>
        <source>Unexpected argument &quot;%1&quot;.</source>
        <translation>予期しない引数「%1」があります。</translation>
    </message>
    <message>
        <source>--port wants a number, not &quot;%1&quot;.</source>
        <translation>--port には数値を指定してください（「%1」は数値ではありません）。</translation>
    </message>
    <message>
        <source>--device wants a device.</source>
        <translation>--device にはデバイスを指定してください。</translation>
    </message>
    <message>
        <source>--status-interval wants a whole number of seconds from 1, not &quot;%1&quot;.</source>
        <translation>--status-interval には 1 以上の整数で秒数を指定してください（「%1」は指定できません）。</translation>
    </message>
    <message>
        <source>--status-interval works with --headless only.</source>
        <translation>--status-interval は --headless と一緒にしか使えません。</translation>
    </message>
    <message>
        <source>--backend wants a name.</source>
        <translation>--backend にはサウンドシステムの名前を指定してください。</translation>
    </message>
    <message>
        <source>Plays raw PCM audio (s16le; mono, 44,100 Hz by default) from UDP datagrams.</source>
        <translation>UDP データグラムで届く生の PCM 音声（s16le、既定ではモノラル、44,100 Hz）を再生します。</translation>
    </message>
    <message>
        <source>Receive on the local address &lt;address&gt;, IPv4 or IPv6; :: takes both. Default: 0.0.0.0, every IPv4 address.</source>
        <translation>ローカルアドレス &lt;アドレス&gt;（IPv4 または IPv6）で受信します。:: なら両方で受信します。既定は 0.0.0.0（すべての IPv4 アドレス）です。</translation>
    </message>
    <message>
        <source>address</source>
        <translation>アドレス</translation>
    </message>
    <message>
        <source>Join the multicast group &lt;address&gt; (224.0.0.0/4 or ff00::/8) and play what is sent to it; other receivers may share the group and port.</source>
        <translation>マルチキャストグループ &lt;アドレス&gt;（224.0.0.0/4 または ff00::/8）に参加し、そこに送られた音声を再生します。ほかの受信側も同じグループとポートを共有できます。</translation>
    </message>
    <message>
        <source>Join the group on the network interface &lt;name&gt; instead of the system&apos;s choice.</source>
        <translation>システムの選ぶインターフェースではなく、ネットワークインターフェース &lt;名前&gt; でグループに参加します。</translation>
    </message>
    <message>
        <source>Play only what comes from &lt;address&gt;, or from the network address/prefix; give it again for more senders. The others are counted as refused.</source>
        <translation>&lt;アドレス&gt;、またはネットワーク アドレス/プレフィックス長 から届いたものだけを再生します。送信元を増やすには繰り返し指定します。それ以外は拒否として数えます。</translation>
    </message>
    <message>
        <source>address[/prefix]</source>
        <translation>アドレス[/プレフィックス長]</translation>
    </message>
    <message>
        <source>The samples arrive at &lt;hz&gt; frames a second, 8000 to 192000; default 44100.</source>
        <translation>サンプルは毎秒 &lt;レート&gt; フレームで届きます（8000 から 192000、既定は 44100）。</translation>
    </message>
    <message>
        <source>hz</source>
        <translation>レート</translation>
    </message>
    <message>
        <source>The samples arrive in &lt;n&gt; channels: 1 (mono, the default) or 2 (stereo, interleaved).</source>
        <translation>サンプルは &lt;数&gt; チャンネルで届きます: 1（モノラル、既定）または 2（ステレオ、インターリーブ）。</translation>
    </message>
    <message>
        <source>n</source>
        <translation>数</translation>
    </message>
    <message>
        <source>Play without a window until SIGINT or SIGTERM, with the port, device and network choices from the options, else from setting.xml and network.xml in the current folder; then print the counters.</source>
        <translation>ウィンドウを開かずに SIGINT か SIGTERM を受けるまで再生し、最後にカウンターを表示します。ポート、デバイス、ネットワークの設定はオプションで指定したもの、指定がなければカレントフォルダーの setting.xml と network.xml のものを使います。</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
</context>
<context>
    <name>CHeadless</name>
    <message>
        <source>There is no output device &quot;%1&quot;; --list-devices prints those there are.</source>
        <translation>出力デバイス「%1」はありません。使えるデバイスは --list-devices で表示できます。</translation>
    </message>
</context>
<context>
    <name>CNetworkChoice</name>
    <message>
        <source>The sample rate must be a whole number of hertz from %1 to %2, not &quot;%3&quot;.</source>
        <translation>サンプリングレートは %1 から %2 までの整数（ヘルツ）で指定してください（「%3」は指定できません）。</translation>
    </message>
    <message>
        <source>The channels must be 1 (mono) or 2 (stereo), not &quot;%1&quot;.</source>
        <translation>チャンネル数は 1（モノラル）か 2（ステレオ）で指定してください（「%1」は指定できません）。</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not an IPv4 or IPv6 address.</source>
        <translation>「%1」は IPv4 または IPv6 のアドレスではありません。</translation>
    </message>
    <message>
        <source>There is no network interface &quot;%1&quot;.</source>
        <translation>ネットワークインターフェース「%1」はありません。</translation>
    </message>
    <message>
        <source>%1 is a multicast group, not a local address: choose it as the group.</source>
        <translation>%1 はローカルアドレスではなくマルチキャストグループです。グループとして指定してください。</translation>
    </message>
    <message>
        <source>%1 is not a multicast group: a group lies in 224.0.0.0/4 (IPv4) or ff00::/8 (IPv6).</source>
        <translation>%1 はマルチキャストグループではありません。グループは 224.0.0.0/4（IPv4）または ff00::/8（IPv6）の範囲にあります。</translation>
    </message>
    <message>
        <source>A group is received on its own address: leave the local address at 0.0.0.0 or :: to join %1.</source>
        <translation>グループはそのグループ自身のアドレスで受信します。%1 に参加するには、ローカルアドレスを 0.0.0.0 か :: のままにしてください。</translation>
    </message>
    <message>
        <source>%1 is a group of a single link: name the interface to join it on.</source>
        <translation>%1 は 1 つのリンク内のグループです。参加するインターフェースを指定してください。</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not an address, nor an address with a prefix length (0 to 32 for IPv4, 0 to 128 for IPv6) such as 192.168.1.0/24.</source>
        <translation>「%1」はアドレスでも、192.168.1.0/24 のようなプレフィックス長付きのアドレス（IPv4 は 0 から 32、IPv6 は 0 から 128）でもありません。</translation>
    </message>
    <message>
        <source>At most %1 senders or networks can be allowed, not %2.</source>
        <translation>許可できる送信元とネットワークは %1 個までです（%2 個は指定できません）。</translation>
    </message>
</context>
<context>
    <name>CNetworkDlg</name>
    <message>
        <source>Network</source>
        <translation>ネットワーク</translation>
    </message>
    <message>
        <source>none</source>
        <translation>なし</translation>
    </message>
    <message>
        <source>the system&apos;s choice</source>
        <translation>システムが選択</translation>
    </message>
    <message>
        <source>every sender</source>
        <translation>すべての送信元</translation>
    </message>
    <message>
        <source>1 (mono)</source>
        <translation>1（モノラル）</translation>
    </message>
    <message>
        <source>2 (stereo)</source>
        <translation>2（ステレオ）</translation>
    </message>
    <message>
        <source>&amp;Local address:</source>
        <translation>ローカルアドレス(&amp;L):</translation>
    </message>
    <message>
        <source>Multicast &amp;group:</source>
        <translation>マルチキャストグループ(&amp;G):</translation>
    </message>
    <message>
        <source>&amp;Interface:</source>
        <translation>インターフェース(&amp;I):</translation>
    </message>
    <message>
        <source>&amp;Allowed senders:</source>
        <translation>許可する送信元(&amp;A):</translation>
    </message>
    <message>
        <source>Sample &amp;rate (Hz):</source>
        <translation>サンプリングレート (Hz)(&amp;R):</translation>
    </message>
    <message>
        <source>&amp;Channels:</source>
        <translation>チャンネル数(&amp;C):</translation>
    </message>
    <message>
        <source>Allowed senders are addresses or networks (address/prefix), separated by spaces. The choices take effect at the next Start.</source>
        <translation>許可する送信元はアドレスかネットワーク（アドレス/プレフィックス長）で、空白で区切ります。設定は次の Start から有効になります。</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
</context>
<context>
    <name>CReceiverSocket</name>
    <message>
        <source>Cannot create a UDP socket: %1</source>
        <translation>UDP ソケットを作成できません: %1</translation>
    </message>
    <message>
        <source>Cannot use UDP port %1: %2</source>
        <translation>UDP ポート %1 を使用できません: %2</translation>
    </message>
    <message>
        <source>Cannot use UDP port %1 on %2: %3</source>
        <translation>%2 の UDP ポート %1 を使用できません: %3</translation>
    </message>
    <message>
        <source>Cannot join the multicast group %1: %2</source>
        <translation>マルチキャストグループ %1 に参加できません: %2</translation>
    </message>
</context>
<context>
    <name>CStatusModel</name>
    <message>
        <source>Idle</source>
        <translation>停止中</translation>
    </message>
    <message>
        <source>Listening on UDP port %1</source>
        <translation>UDP ポート %1 で受信待ち</translation>
    </message>
    <message>
        <source>Playing</source>
        <translation>再生中</translation>
    </message>
    <message>
        <source>Waiting for the sound server</source>
        <translation>サウンドサーバーの応答待ち</translation>
    </message>
    <message>
        <source>Device gone, waiting for it</source>
        <translation>デバイスが消えました。復帰を待っています</translation>
    </message>
    <message>
        <source>%1; no data for %2 s</source>
        <translation>%1（%2 秒間データなし）</translation>
    </message>
    <message>
        <source>Received %1</source>
        <translation>受信 %1</translation>
    </message>
    <message>
        <source>Played %1</source>
        <translation>再生 %1</translation>
    </message>
    <message>
        <source>Dropped %1</source>
        <translation>破棄 %1</translation>
    </message>
    <message>
        <source>Lost %1</source>
        <translation>消失 %1</translation>
    </message>
    <message>
        <source>Over-long %1</source>
        <translation>サイズ超過 %1</translation>
    </message>
    <message>
        <source>Empty %1</source>
        <translation>空 %1</translation>
    </message>
    <message>
        <source>Underruns %1</source>
        <translation>アンダーラン %1</translation>
    </message>
    <message>
        <source>delay %1 ms</source>
        <translation>遅延 %1 ms</translation>
    </message>
    <message>
        <source>target %1 ms</source>
        <translation>目標 %1 ms</translation>
    </message>
    <message>
        <source>%1 ppm</source>
        <translation>%1 ppm</translation>
    </message>
    <message>
        <source>catch-ups %1</source>
        <translation>追いつき %1</translation>
    </message>
    <message>
        <source>No sender yet</source>
        <translation>送信元はまだありません</translation>
    </message>
    <message>
        <source>%1 or more</source>
        <translation>%1 以上</translation>
    </message>
    <message>
        <source>%1 senders since Start: two senders at once mix into noise</source>
        <translation>Start 以降の送信元は %1 か所です。2 か所から同時に届くと混ざって雑音になります</translation>
    </message>
    <message>
        <source>%1 dBFS</source>
        <translation>%1 dBFS</translation>
    </message>
    <message>
        <source>silence</source>
        <translation>無音</translation>
    </message>
    <message>
        <source>Refused %1</source>
        <translation>拒否 %1</translation>
    </message>
    <message>
        <source>From %1:%2</source>
        <translation>送信元 %1:%2</translation>
    </message>
</context>
<context>
    <name>CTavelinDlg</name>
    <message>
        <source>Tavelin</source>
        <translation>Tavelin</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation>キャンセル</translation>
    </message>
    <message>
        <source>UDP Port No.</source>
        <translation>UDP Port No.</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>&amp;Exact timing</source>
        <translation>正確なタイミング(&amp;E)</translation>
    </message>
    <message>
        <source>There is no output device &quot;%1&quot;.</source>
        <translation>出力デバイス「%1」はありません。</translation>
    </message>
    <message>
        <source>The settings could not be saved.
%1</source>
        <translation>設定を保存できませんでした。
%1</translation>
    </message>
    <message>
        <source>&amp;Network...</source>
        <translation>ネットワーク(&amp;N)...</translation>
    </message>
    <message>
        <source>&amp;Play only from this sender</source>
        <translation>この送信元だけを再生(&amp;P)</translation>
    </message>
</context>
<context>
    <name>HelpText</name>
    <message>
        <source>Usage: %1 [options]</source>
        <translation>使い方: %1 [オプション]</translation>
    </message>
    <message>
        <source>Options:</source>
        <translation>オプション:</translation>
    </message>
</context>
<context>
    <name>QCommandLineParser</name>
    <message>
        <source>Unknown option &apos;%1&apos;.</source>
        <translation>オプション「%1」は不明です。</translation>
    </message>
    <message>
        <source>Unknown options: %1.</source>
        <translation>不明なオプションがあります: %1。</translation>
    </message>
    <message>
        <source>Missing value after &apos;%1&apos;.</source>
        <translation>「%1」の後に値がありません。</translation>
    </message>
    <message>
        <source>Unexpected value after &apos;%1&apos;.</source>
        <translation>「%1」の後に不要な値があります。</translation>
    </message>
</context>
<context>
    <name>Settings</name>
    <message>
        <source>Cannot save the settings to &quot;%1&quot;: %2</source>
        <translation>設定を「%1」に保存できません: %2</translation>
    </message>
</context>
<context>
    <name>Tavelin</name>
    <message>
        <source>バージョン情報 Tavelin(&amp;A)...</source>
        <translation>バージョン情報 Tavelin(&amp;A)...</translation>
    </message>
    <message>
        <source>Windows ソケットの初期化に失敗しました。</source>
        <translation>Windows ソケットの初期化に失敗しました。</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Try &quot;%1 --help&quot; for the options.</source>
        <translation>オプションの一覧は「%1 --help」で表示できます。</translation>
    </message>
    <message>
        <source>--backend: &quot;%1&quot; is not a sound system this program was built with.</source>
        <translation>--backend: 「%1」は、このプログラムに組み込まれたサウンドシステムではありません。</translation>
    </message>
</context>
<context>
    <name>waveOut</name>
    <message>
        <source>Default ALSA output</source>
        <translation>ALSA の既定の出力</translation>
    </message>
    <message>
        <source>No error.</source>
        <translation>エラーはありません。</translation>
    </message>
    <message>
        <source>The output device does not exist (any more).</source>
        <translation>出力デバイスが（もう）存在しません。</translation>
    </message>
    <message>
        <source>No output device is open.</source>
        <translation>出力デバイスが開かれていません。</translation>
    </message>
    <message>
        <source>The output device cannot play this audio format.</source>
        <translation>出力デバイスはこの音声形式を再生できません。</translation>
    </message>
    <message>
        <source>Invalid request to the audio output.</source>
        <translation>音声出力への要求が正しくありません。</translation>
    </message>
    <message>
        <source>The audio buffer was not prepared.</source>
        <translation>音声バッファーが準備されていません。</translation>
    </message>
    <message>
        <source>The audio buffer is still playing.</source>
        <translation>音声バッファーはまだ再生中です。</translation>
    </message>
    <message>
        <source>The sound server cannot be reached.</source>
        <translation>サウンドサーバーに接続できません。</translation>
    </message>
    <message>
        <source>The sound server did not answer within %1 s.</source>
        <translation>サウンドサーバーが %1 秒以内に応答しませんでした。</translation>
    </message>
    <message>
        <source>The sound system reported a failure.</source>
        <translation>サウンドシステムがエラーを報告しました。</translation>
    </message>
</context>
</TS>
