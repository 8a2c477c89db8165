<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru" sourcelanguage="en">
<context>
    <name>AuthReport</name>
    <message>
        <source>No groups.
</source>
        <translation>Групп нет.
</translation>
    </message>
    <message>
        <source>GROUP</source>
        <translation>ГРУППА</translation>
    </message>
    <message>
        <source>ENTRIES</source>
        <translation>ЗАПИСЕЙ</translation>
    </message>
    <message>
        <source>NAME</source>
        <translation>ИМЯ</translation>
    </message>
    <message>
        <source>No entries.
</source>
        <translation>Записей нет.
</translation>
    </message>
    <message>
        <source>ENTRY</source>
        <translation>ЗАПИСЬ</translation>
    </message>
    <message>
        <source>LABEL</source>
        <translation>МЕТКА</translation>
    </message>
    <message>
        <source>LOGIN</source>
        <translation>ЛОГИН</translation>
    </message>
    <message>
        <source>WEBSITE</source>
        <translation>ВЕБ-САЙТ</translation>
    </message>
    <message>
        <source>GROUPS</source>
        <translation>ГРУППЫ</translation>
    </message>
</context>
<context>
    <name>AuthenticationDataAddingDialog</name>
    <message>
        <source>Authentication data adding</source>
        <translation>Добавление данных аутентификации</translation>
    </message>
    <message>
        <source>Group</source>
        <translation>Группа</translation>
    </message>
    <message>
        <source>Description</source>
        <translation>Описание</translation>
    </message>
    <message>
        <source>Website</source>
        <translation>Веб-сайт</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Логин</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Пароль</translation>
    </message>
    <message>
        <source>Password confirmation</source>
        <translation>Подтверждение пароля</translation>
    </message>
</context>
<context>
    <name>AuthenticationDataStorageDialog</name>
    <message>
        <source>Authentication data storage</source>
        <translation>Хранилище аутентификационных данных</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Добавить</translation>
    </message>
    <message>
        <source>Edit</source>
        <translation>Изменить</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Удалить</translation>
    </message>
    <message>
        <source>Delete all</source>
        <translation>Удалить все</translation>
    </message>
    <message>
        <source>Groups of authentication data</source>
        <translation>Группы аутентификационных данных</translation>
    </message>
    <message>
        <source>Add a group</source>
        <translation>Добавить группу</translation>
    </message>
    <message>
        <source>Rename the group</source>
        <translation>Переименовать группу</translation>
    </message>
    <message>
        <source>Delete the group</source>
        <translation>Удалить группу</translation>
    </message>
    <message>
        <source>Authentication data of the group</source>
        <translation>Аутентификационные данные группы</translation>
    </message>
    <message>
        <source>Add authentication data</source>
        <translation>Добавить аутентификационные данные</translation>
    </message>
    <message>
        <source>Edit the selected authentication data</source>
        <translation>Изменить выбранные аутентификационные данные</translation>
    </message>
    <message>
        <source>Delete the selected authentication data</source>
        <translation>Удалить выбранные аутентификационные данные</translation>
    </message>
    <message>
        <source>Delete all authentication data of the group</source>
        <translation>Удалить все аутентификационные данные группы</translation>
    </message>
</context>
<context>
    <name>AuthenticationGroupAddingDialog</name>
    <message>
        <source>Group label</source>
        <translation>Название группы</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>option %1 needs a value</source>
        <translation>параметру %1 требуется значение</translation>
    </message>
    <message>
        <source>--pin-fd needs a file descriptor number</source>
        <translation>для --pin-fd нужен номер файлового дескриптора</translation>
    </message>
    <message>
        <source>unknown option %1</source>
        <translation>неизвестный параметр %1</translation>
    </message>
    <message>
        <source>unknown command %1</source>
        <translation>неизвестная команда %1</translation>
    </message>
    <message>
        <source>unexpected argument %1</source>
        <translation>лишний аргумент %1</translation>
    </message>
    <message>
        <source>no command given</source>
        <translation>команда не указана</translation>
    </message>
    <message>
        <source>--json is not available for ping</source>
        <translation>--json недоступен для команды ping</translation>
    </message>
    <message>
        <source>--serial needs a serial of 24 hexadecimal digits, not &quot;%1&quot;</source>
        <translation>параметру --serial нужен серийный номер из 24 шестнадцатеричных цифр, а не «%1»</translation>
    </message>
    <message>
        <source>corpdb needs: corpdb show FILE</source>
        <translation>для corpdb нужно: corpdb show ФАЙЛ</translation>
    </message>
    <message>
        <source>--serial is not used by corpdb</source>
        <translation>--serial не используется командой corpdb</translation>
    </message>
    <message>
        <source>--out needs a folder</source>
        <translation>для --out нужна папка</translation>
    </message>
    <message>
        <source>--extension needs an extension without a leading dot or a slash</source>
        <translation>для --extension нужно расширение без точки в начале и без косой черты</translation>
    </message>
    <message>
        <source>--json is not available for encrypt and decrypt</source>
        <translation>--json недоступен для команд encrypt и decrypt</translation>
    </message>
    <message>
        <source>--key needs random, synchro:N or corporate:G, not &quot;%1&quot;</source>
        <translation>для --key нужно random, synchro:N или corporate:G, а не &quot;%1&quot;</translation>
    </message>
    <message>
        <source>--key, --out, --pattern, --recursive, --extension and --keep-extension are only used by encrypt and decrypt</source>
        <translation>--key, --out, --pattern, --recursive, --extension и --keep-extension используются только командами encrypt и decrypt</translation>
    </message>
    <message>
        <source>%1 needs --key</source>
        <translation>для %1 нужен --key</translation>
    </message>
    <message>
        <source>%1 needs --out</source>
        <translation>для %1 нужен --out</translation>
    </message>
    <message>
        <source>%1 needs at least one file or folder</source>
        <translation>для %1 нужен хотя бы один файл или папка</translation>
    </message>
    <message>
        <source>--extension is only used by encrypt</source>
        <translation>--extension используется только командой encrypt</translation>
    </message>
    <message>
        <source>--keep-extension is only used by decrypt</source>
        <translation>--keep-extension используется только командой decrypt</translation>
    </message>
    <message>
        <source>unknown auth action %1</source>
        <translation>неизвестное действие auth: %1</translation>
    </message>
    <message>
        <source>auth needs an action: list</source>
        <translation>команде auth нужно действие: list</translation>
    </message>
    <message>
        <source>Usage: tavrixctl &lt;command&gt; [options]

Commands:
  list                 every attached token: slots, serial, mode, firmware version, name
  info                 device, security, storage and read-only information of each token
  events               the event log of one token (asks for the administrator PIN)
  ping                 test the link to each token
  auth list            the password store of one token: its groups and entries (label,
                       login, website, groups), never passwords (asks for the user PIN)
  corpdb show FILE     the groups of a corporate key database file: names, key counts,
                       group and key digests (never key values)
  encrypt --key K --out DIR SRC...
                       encrypt files and folders through one token into DIR, which
                       mirrors the chosen folders (asks for the user PIN)
  decrypt --key K --out DIR SRC...
                       decrypt them back likewise
  update-firmware FILE load the firmware image FILE into one token (asks for the
                       administrator PIN of a token in firmware mode)

Options:
  --serial S           only the token with serial S (24 hexadecimal digits)
  --json               machine-readable output (list, info, events, auth, corpdb)
  --pin-fd N           read the PIN from the first line of file descriptor N
                       instead of the terminal (events, auth, encrypt, decrypt,
                       update-firmware)
  --key K              encrypt, decrypt: random, synchro:N (synchro key number N)
                       or corporate:G (corporate key group G)
  --out DIR            encrypt, decrypt: the output folder (made when missing)
  --pattern P          encrypt, decrypt: only files of chosen folders matching P
                       (wildcards, case-sensitive; default: every file)
  --recursive          encrypt, decrypt: descend into subfolders of chosen folders
  --extension EXT      encrypt: appended to each output name (default crypt; &quot;&quot; for none)
  --keep-extension     decrypt: keep the names as they are (default: cut the last
                       extension)
  --version            show the version of tavrixctl
  -h, --help           show this help

PINs are read from the terminal without echo, never from arguments or the environment.
On a terminal, encrypt and decrypt show their progress on one line; Ctrl-C cancels
them and leaves no partial output.
Exit status: 0 success, 1 a token command or a file failed, the job was canceled
or no token is attached (list reports an empty list with 0), 2 wrong usage.
</source>
        <translation>Использование: tavrixctl &lt;команда&gt; [параметры]

Команды:
  list                 все подключённые токены: слоты, серийный номер, режим, версия микропрограммы, имя
  info                 сведения об устройстве, безопасности, накопителях и режиме только для чтения каждого токена
  events               журнал событий одного токена (запрашивает PIN-код администратора)
  ping                 проверка связи с каждым токеном
  auth list            хранилище паролей одного токена: его группы и записи (метка,
                       логин, веб-сайт, группы), без паролей (запрашивает PIN-код пользователя)
  corpdb show FILE     группы файла базы корпоративных ключей: имена, количество ключей,
                       дайджесты групп и ключей (но не значения ключей)
  encrypt --key K --out DIR SRC...
                       зашифровать файлы и папки через один токен в папку DIR, повторяя
                       в ней структуру выбранных папок (запрашивает PIN-код пользователя)
  decrypt --key K --out DIR SRC...
                       так же расшифровать их обратно
  update-firmware FILE загрузить в один токен образ микропрограммы из файла FILE (для токена
                       в режиме микропрограммы запрашивает PIN-код администратора)

Параметры:
  --serial S           только токен с серийным номером S (24 шестнадцатеричные цифры)
  --json               вывод для машинной обработки (list, info, events, auth, corpdb)
  --pin-fd N           читать PIN-код из первой строки файлового дескриптора N
                       вместо терминала (events, auth, encrypt, decrypt,
                       update-firmware)
  --key K              encrypt, decrypt: random, synchro:N (синхроключ номер N)
                       или corporate:G (группа корпоративных ключей G)
  --out DIR            encrypt, decrypt: выходная папка (создаётся, если её нет)
  --pattern P          encrypt, decrypt: только файлы выбранных папок, подходящие под P
                       (шаблон с учётом регистра; по умолчанию — все файлы)
  --recursive          encrypt, decrypt: обходить и подпапки выбранных папок
  --extension EXT      encrypt: добавляется к имени каждого результата (по умолчанию crypt; &quot;&quot; — без него)
  --keep-extension     decrypt: оставить имена как есть (по умолчанию последнее
                       расширение отбрасывается)
  --version            показать версию tavrixctl
  -h, --help           показать эту справку

PIN-коды читаются с терминала без отображения, никогда — из аргументов или окружения.
На терминале encrypt и decrypt показывают ход работы в одной строке; Ctrl-C отменяет
их и не оставляет частичных результатов.
Код завершения: 0 — успех, 1 — ошибка команды токена или файла, задание отменено
или нет подключённого токена (list с пустым списком завершается с 0), 2 — неверное использование.
</translation>
    </message>
    <message>
        <source>update-firmware needs the firmware image file</source>
        <translation>команде update-firmware нужен файл образа микропрограммы</translation>
    </message>
    <message>
        <source>--json is not available for update-firmware</source>
        <translation>--json недоступен для команды update-firmware</translation>
    </message>
    <message>
        <source>--pin-fd is only used by events, auth, encrypt, decrypt and update-firmware</source>
        <translation>--pin-fd используется только командами events, auth, encrypt, decrypt и update-firmware</translation>
    </message>
</context>
<context>
    <name>CorporKeyFileDecryptTransaction</name>
    <message>
        <source>Decrypting file(s) by corporate key</source>
        <translation>Расшифрование файлов корпоративным ключом</translation>
    </message>
    <message>
        <source>Start decrypting file(s) by corporate key</source>
        <translation>Начато расшифрование файлов корпоративным ключом</translation>
    </message>
</context>
<context>
    <name>CorporKeyFileEncryptTransaction</name>
    <message>
        <source>Encrypting file(s) by corporate key</source>
        <translation>Шифрование файлов корпоративным ключом</translation>
    </message>
    <message>
        <source>Start encrypting file(s) by corporate key</source>
        <translation>Начато шифрование файлов корпоративным ключом</translation>
    </message>
</context>
<context>
    <name>CorporateDatabaseReport</name>
    <message>
        <source>%1: corporate key groups: %2
</source>
        <translation>%1: корпоративных групп ключей: %2
</translation>
    </message>
    <message>
        <source>
group &quot;%1&quot;, keys: %2
</source>
        <translation>
группа «%1», ключей: %2
</translation>
    </message>
    <message>
        <source>  group digest  %1
</source>
        <translation>  дайджест группы  %1
</translation>
    </message>
    <message>
        <source>  key %1 digest %2
</source>
        <translation>  ключ %1, дайджест %2
</translation>
    </message>
</context>
<context>
    <name>CorporateKeyManaging</name>
    <message>
        <source>Corporate key groups of the database file</source>
        <translation>Корпоративные группы ключей из файла базы</translation>
    </message>
    <message>
        <source>Corporate key groups on the token</source>
        <translation>Корпоративные группы ключей в токене</translation>
    </message>
</context>
<context>
    <name>CryptographicTransformationData</name>
    <message>
        <source>Failed to start encrypting file &quot;%1&quot; by random key: %2.</source>
        <translation>Не удалось начать шифрование файла &quot;%1&quot; случайным ключом: %2.</translation>
    </message>
    <message>
        <source>Failed to start encrypting source data by random key: %1.</source>
        <translation>Не удалось начать шифрование исходных данных случайным ключом: %1.</translation>
    </message>
    <message>
        <source>Failed to encrypt file &quot;%1&quot; by random key: %2.</source>
        <translation>Не удалось зашифровать файл &quot;%1&quot; случайным ключом: %2.</translation>
    </message>
    <message>
        <source>Failed to encrypt source data by random key: %1.</source>
        <translation>Не удалось зашифровать исходные данные случайным ключом: %1.</translation>
    </message>
    <message>
        <source>Failed to complete encrypting file &quot;%1&quot; by random key: %2.</source>
        <translation>Не удалось завершить шифрование файла &quot;%1&quot; случайным ключом: %2.</translation>
    </message>
    <message>
        <source>Failed to complete encrypting source data by random key: %1.</source>
        <translation>Не удалось завершить шифрование исходных данных случайным ключом: %1.</translation>
    </message>
    <message>
        <source>Failed to start decrpypting file &quot;%1&quot; by random key: %2.</source>
        <translation>Не удалось начать расшифрование файла &quot;%1&quot; случайным ключом: %2.</translation>
    </message>
    <message>
        <source>Failed to start decrpypting source data by random key: %1.</source>
        <translation>Не удалось начать расшифрование исходных данных случайным ключом: %1.</translation>
    </message>
    <message>
        <source>Failed to decrypt file &quot;%1&quot; by random key: %2.</source>
        <translation>Не удалось расшифровать файл &quot;%1&quot; случайным ключом: %2.</translation>
    </message>
    <message>
        <source>Failed to decrypt file source data by random key: %1.</source>
        <translation>Не удалось расшифровать исходные данные случайным ключом: %1.</translation>
    </message>
    <message>
        <source>Failed to complete decrypting file &quot;%1&quot; by random key: %2.</source>
        <translation>Не удалось завершить расшифрование файла &quot;%1&quot; случайным ключом: %2.</translation>
    </message>
    <message>
        <source>Failed to complete decrypting source data by random key: %1.</source>
        <translation>Не удалось завершить расшифрование исходных данных случайным ключом: %1.</translation>
    </message>
    <message>
        <source>Failed to start encrypting file &quot;%1&quot; by synchro key: %2.</source>
        <translation>Не удалось начать шифрование файла &quot;%1&quot; синхроключом: %2.</translation>
    </message>
    <message>
        <source>Failed to start encrypting source data by synchro key: %1.</source>
        <translation>Не удалось начать шифрование исходных данных синхроключом: %1.</translation>
    </message>
    <message>
        <source>Failed to encrypt file &quot;%1&quot; by synchro key: %2.</source>
        <translation>Не удалось зашифровать файл &quot;%1&quot; синхроключом: %2.</translation>
    </message>
    <message>
        <source>Failed to encrypt source data by synchro key: %1.</source>
        <translation>Не удалось зашифровать исходные данные синхроключом: %1.</translation>
    </message>
    <message>
        <source>Failed to complete encrypting file &quot;%1&quot; by synchro key: %2.</source>
        <translation>Не удалось завершить шифрование файла &quot;%1&quot; синхроключом: %2.</translation>
    </message>
    <message>
        <source>Failed to complete encrypting file source data by synchro key: %1.</source>
        <translation>Не удалось завершить шифрование исходных данных синхроключом: %1.</translation>
    </message>
    <message>
        <source>Failed to start decrypting file &quot;%1&quot; by synchro key: %2.</source>
        <translation>Не удалось начать расшифрование файла &quot;%1&quot; синхроключом: %2.</translation>
    </message>
    <message>
        <source>Failed to start decrypting source data by synchro key: %1.</source>
        <translation>Не удалось начать расшифрование исходных данных синхроключом: %1.</translation>
    </message>
    <message>
        <source>Failed to decrypt file &quot;%1&quot; by synchro key: %2.</source>
        <translation>Не удалось расшифровать файл &quot;%1&quot; синхроключом: %2.</translation>
    </message>
    <message>
        <source>Failed to decrypt source data by synchro key: %1.</source>
        <translation>Не удалось расшифровать исходные данные синхроключом: %1.</translation>
    </message>
    <message>
        <source>Failed to complete decrypting file &quot;%1&quot; by synchro key: %2.</source>
        <translation>Не удалось завершить расшифрование файла &quot;%1&quot; синхроключом: %2.</translation>
    </message>
    <message>
        <source>Failed to complete decrypting source data by synchro key: %1.</source>
        <translation>Не удалось завершить расшифрование исходных данных синхроключом: %1.</translation>
    </message>
    <message>
        <source>Failed to start encrypting file &quot;%1&quot; by corporate key: %2.</source>
        <translation>Не удалось начать шифрование файла &quot;%1&quot; корпоративным ключом: %2.</translation>
    </message>
    <message>
        <source>Failed to start encrypting source data by corporate key: %1.</source>
        <translation>Не удалось начать шифрование исходных данных корпоративным ключом: %1.</translation>
    </message>
    <message>
        <source>Failed to encrypt file &quot;%1&quot; by corporate key: %2.</source>
        <translation>Не удалось зашифровать файл &quot;%1&quot; корпоративным ключом: %2.</translation>
    </message>
    <message>
        <source>Failed to encrypt source data by corporate key: %1.</source>
        <translation>Не удалось зашифровать исходные данные корпоративным ключом: %1.</translation>
    </message>
    <message>
        <source>Failed to complete encrypting file &quot;%1&quot; by corporate key: %2.</source>
        <translation>Не удалось завершить шифрование файла &quot;%1&quot; корпоративным ключом: %2.</translation>
    </message>
    <message>
        <source>Failed to complete encrypting source data by corporate key: %1.</source>
        <translation>Не удалось завершить шифрование исходных данных корпоративным ключом: %1.</translation>
    </message>
    <message>
        <source>Failed to start decrpypting file &quot;%1&quot; by corporate key: %2.</source>
        <translation>Не удалось начать расшифрование файла &quot;%1&quot; корпоративным ключом: %2.</translation>
    </message>
    <message>
        <source>Failed to start decrpypting source data by corporate key: %1.</source>
        <translation>Не удалось начать расшифрование исходных данных корпоративным ключом: %1.</translation>
    </message>
    <message>
        <source>Failed to decrypt file &quot;%1&quot; by corporate key: %2.</source>
        <translation>Не удалось расшифровать файл &quot;%1&quot; корпоративным ключом: %2.</translation>
    </message>
    <message>
        <source>Failed to decrypt file source data by corporate key: %1.</source>
        <translation>Не удалось расшифровать исходные данные корпоративным ключом: %1.</translation>
    </message>
    <message>
        <source>Failed to complete decrypting file &quot;%1&quot; by corporate key: %2.</source>
        <translation>Не удалось завершить расшифрование файла &quot;%1&quot; корпоративным ключом: %2.</translation>
    </message>
    <message>
        <source>Failed to complete decrypting source data by corporate key: %1.</source>
        <translation>Не удалось завершить расшифрование исходных данных корпоративным ключом: %1.</translation>
    </message>
    <message>
        <source>Unknown error</source>
        <translation>Неизвестная ошибка</translation>
    </message>
    <message>
        <source>Failed to open file &quot;%1&quot; for reading: %2.</source>
        <translation>Не удалось открыть файл &quot;%1&quot; для чтения: %2.</translation>
    </message>
    <message>
        <source>Failed to open source data buffer for reading: %1.</source>
        <translation>Не удалось открыть буфер исходных данных для чтения: %1.</translation>
    </message>
    <message>
        <source>Failed to open file &quot;%1&quot; for writing: %2.</source>
        <translation>Не удалось открыть файл &quot;%1&quot; для записи: %2.</translation>
    </message>
    <message>
        <source>Failed to open source data buffer for writing: %1.</source>
        <translation>Не удалось открыть буфер данных для записи: %1.</translation>
    </message>
    <message>
        <source>it ended before its size was reached</source>
        <translation>данные закончились раньше, чем ожидалось</translation>
    </message>
    <message>
        <source>Failed to get corporate key group: %1.</source>
        <translation>Не удалось получить группу корпоративных ключей: %1.</translation>
    </message>
    <message>
        <source>Failed to get corporate key list: %1.</source>
        <translation>Не удалось получить список корпоративных ключей: %1.</translation>
    </message>
    <message>
        <source>Corporate key group &quot;%1&quot; doesn&apos;t contain keys.</source>
        <translation>Группа корпоративных ключей &quot;%1&quot; не содержит ключей.</translation>
    </message>
    <message>
        <source>Corporate key group for source data is wrong.</source>
        <translation>Неверная группа корпоративных ключей для исходных данных.</translation>
    </message>
    <message>
        <source>Corporate key for source data not found.</source>
        <translation>Корпоративный ключ для исходных данных не найден.</translation>
    </message>
    <message>
        <source>File &quot;%1&quot; is not a valid encrypted file: wrong size.</source>
        <translation>Файл &quot;%1&quot; не является корректным зашифрованным файлом: неверный размер.</translation>
    </message>
    <message>
        <source>Invalid source data: wrong size.</source>
        <translation>Некорректные исходные данные: неверный размер.</translation>
    </message>
    <message>
        <source>File &quot;%1&quot; is not a valid encrypted file: wrong magic number.</source>
        <translation>Файл &quot;%1&quot; не является корректным зашифрованным файлом: неверная сигнатура.</translation>
    </message>
    <message>
        <source>Invalid source data: wrong magic number.</source>
        <translation>Некорректные исходные данные: неверная сигнатура.</translation>
    </message>
    <message>
        <source>Failed to read data from file &quot;%1&quot;: %2.</source>
        <translation>Не удалось прочитать данные из файла &quot;%1&quot;: %2.</translation>
    </message>
    <message>
        <source>Failed to read data from source data buffer: %1.</source>
        <translation>Не удалось прочитать данные из буфера исходных данных: %1.</translation>
    </message>
    <message>
        <source>Failed to write data into file &quot;%1&quot;: %2.</source>
        <translation>Не удалось записать данные в файл &quot;%1&quot;: %2.</translation>
    </message>
    <message>
        <source>Failed to write data into output buffer: %1.</source>
        <translation>Не удалось записать данные в выходной буфер: %1.</translation>
    </message>
</context>
<context>
    <name>CryptographicTransformationTransaction</name>
    <message>
        <source>The creation of a list of files for cryptographic transformation</source>
        <translation>Составление списка файлов для криптографического преобразования</translation>
    </message>
    <message>
        <source>Failed to create output directory &quot;%1&quot;</source>
        <translation>Не удалось создать выходной каталог &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Failed to enter output directory &quot;%1&quot;</source>
        <translation>Не удалось войти в выходной каталог &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Canceled by user</source>
        <translation>Отменено пользователем</translation>
    </message>
    <message>
        <source>Completed successfully</source>
        <translation>Успешно завершено</translation>
    </message>
    <message>
        <source>File &quot;%1&quot; would be overwritten by its own output.</source>
        <translation>Файл &quot;%1&quot; был бы перезаписан результатом собственного преобразования.</translation>
    </message>
</context>
<context>
    <name>Device</name>
    <message>
        <source>Unnamed device</source>
        <translation>Безымянное устройство</translation>
    </message>
    <message>
        <source>Tavrix &quot;%1&quot; was removed</source>
        <translation>Tavrix «%1» отключён</translation>
    </message>
    <message>
        <source>failed to get device info, error: %1</source>
        <translation>не удалось получить сведения об устройстве, ошибка: %1</translation>
    </message>
    <message>
        <source>failed to set connection time, error: %1</source>
        <translation>не удалось установить время подключения, ошибка: %1</translation>
    </message>
    <message>
        <source>failed to get last time disconnected, error: %1</source>
        <translation>не удалось получить время последнего отключения, ошибка: %1</translation>
    </message>
    <message>
        <source>failed to get security info, error: %1</source>
        <translation>не удалось получить сведения о безопасности, ошибка: %1</translation>
    </message>
    <message>
        <source>failed to get storage info, error: %1</source>
        <translation>не удалось получить сведения о накопителях, ошибка: %1</translation>
    </message>
    <message>
        <source>failed to get read only info, error: %1</source>
        <translation>не удалось получить сведения о режиме только для чтения, ошибка: %1</translation>
    </message>
    <message>
        <source>failed to reset storage flags, error: %1</source>
        <translation>не удалось сбросить флаги накопителей, ошибка: %1</translation>
    </message>
    <message>
        <source>failed to get device name, error: %1</source>
        <translation>не удалось получить имя устройства, ошибка: %1</translation>
    </message>
    <message>
        <source>Failed to check user PIN: %1</source>
        <translation>Не удалось проверить PIN-код пользователя: %1</translation>
    </message>
    <message>
        <source>Failed to check administrator PIN: %1</source>
        <translation>Не удалось проверить PIN-код администратора: %1</translation>
    </message>
    <message>
        <source>Failed to check administrator PIN: %1.</source>
        <translation>Не удалось проверить PIN-код администратора: %1.</translation>
    </message>
    <message>
        <source>Tavrix &quot;%1&quot; does not answer and is not asked again until it is plugged in again.
(%2)</source>
        <translation>Tavrix «%1» не отвечает, и к нему больше не обращаются, пока его не подключат заново.
(%2)</translation>
    </message>
</context>
<context>
    <name>DeviceEventSource</name>
    <message>
        <source>Device events are not available on this system: hardware Tavrix tokens are looked for every %1 seconds.</source>
        <translation>События устройств в этой системе недоступны: аппаратные токены Tavrix ищутся каждые %1 с.</translation>
    </message>
</context>
<context>
    <name>DeviceList</name>
    <message>
        <source>failed to call events_loop, error: %1</source>
        <translation>ошибка вызова events_loop: %1</translation>
    </message>
    <message>
        <source>Tavrix firmware or interanl error: %1.</source>
        <translation>Ошибка микропрограммы Tavrix или внутренняя ошибка: %1.</translation>
    </message>
    <message>
        <source>faild to reload device: no such device</source>
        <translation>не удалось перезапустить устройство: устройство не найдено</translation>
    </message>
    <message>
        <source>faild to reload device: invalid mode</source>
        <translation>не удалось перезапустить устройство: недопустимый режим</translation>
    </message>
    <message>
        <source>faild to reload device: %1</source>
        <translation>не удалось перезапустить устройство: %1</translation>
    </message>
    <message>
        <source>faild to reload device: firmware or internal error occured or device was removed</source>
        <translation>не удалось перезапустить устройство: ошибка микропрограммы, внутренняя ошибка или устройство было отключено</translation>
    </message>
    <message>
        <source>faild to reload device: invalid new mode</source>
        <translation>не удалось перезапустить устройство: недопустимый новый режим</translation>
    </message>
</context>
<context>
    <name>DeviceTransactionManager</name>
    <message>
        <source>Device background tasks</source>
        <translation>Фоновые задачи устройств</translation>
    </message>
</context>
<context>
    <name>DeviceTransactionWidget</name>
    <message>
        <source>Previous</source>
        <translation>Предыдущая</translation>
    </message>
    <message>
        <source>Next</source>
        <translation>Следующая</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отменить</translation>
    </message>
    <message>
        <source>Show the previous task</source>
        <translation>Показать предыдущую задачу</translation>
    </message>
    <message>
        <source>Show the next task</source>
        <translation>Показать следующую задачу</translation>
    </message>
    <message>
        <source>Close the finished task</source>
        <translation>Закрыть завершённую задачу</translation>
    </message>
    <message>
        <source>Cancel the task</source>
        <translation>Отменить задачу</translation>
    </message>
</context>
<context>
    <name>FileTransformation</name>
    <message>
        <source>canceled: no partial output was left</source>
        <translation>отменено: частичных результатов не осталось</translation>
    </message>
    <message>
        <source>%1%</source>
        <translation>%1%</translation>
    </message>
    <message>
        <source>  %1 MB/s  %2 left</source>
        <translation>  %1 МБ/с  осталось %2</translation>
    </message>
</context>
<context>
    <name>FirmwareCommand</name>
    <message>
        <source>Failed to initialize protocol lib, error: %1</source>
        <translation>Не удалось инициализировать библиотеку протокола, ошибка: %1</translation>
    </message>
    <message>
        <source>no Tavrix token found</source>
        <translation>токены Tavrix не найдены</translation>
    </message>
    <message>
        <source>no token with serial %1</source>
        <translation>нет токена с серийным номером %1</translation>
    </message>
    <message>
        <source>several tokens are attached; choose one with --serial</source>
        <translation>подключено несколько токенов; выберите один с помощью --serial</translation>
    </message>
    <message>
        <source>Administrator PIN for &quot;%1&quot; (%2): </source>
        <translation>PIN-код администратора для «%1» (%2): </translation>
    </message>
    <message>
        <source>wrong administrator PIN, attempts left: %1</source>
        <translation>неверный PIN-код администратора, осталось попыток: %1</translation>
    </message>
    <message>
        <source>Updating Tavrix &quot;%1&quot; (%2) from firmware version %3 to %4, image SHA-256 %5</source>
        <translation>Обновление Tavrix «%1» (%2) с версии микропрограммы %3 до %4, SHA-256 образа %5</translation>
    </message>
</context>
<context>
    <name>FirmwareImage</name>
    <message>
        <source>File &quot;%1&quot; dosen&apos;t exist. Please select another firmware file.</source>
        <translation>Файл «%1» не существует. Выберите другой файл микропрограммы.</translation>
    </message>
    <message>
        <source>Couldn&apos;t open file &quot;%1&quot; for reading.</source>
        <translation>Не удалось открыть файл «%1» для чтения.</translation>
    </message>
    <message>
        <source>Tavrix firmware error: %1. Please select another firmware file.</source>
        <translation>Ошибка микропрограммы Tavrix: %1. Выберите другой файл микропрограммы.</translation>
    </message>
    <message>
        <source>Couldn&apos;t read data from file &quot;%1&quot;.</source>
        <translation>Не удалось прочитать данные из файла «%1».</translation>
    </message>
</context>
<context>
    <name>FirmwareUpdater</name>
    <message>
        <source>Tavrix was removed.</source>
        <translation>Tavrix был отключён.</translation>
    </message>
    <message>
        <source>Tavrix firmware error: %1. Please select another firmware file.</source>
        <translation>Ошибка микропрограммы Tavrix: %1. Выберите другой файл микропрограммы.</translation>
    </message>
    <message>
        <source>Tavrix reloading in loader mode.</source>
        <translation>Перезапуск Tavrix в режиме загрузчика.</translation>
    </message>
    <message>
        <source>Current Tavrix firmware erasing.</source>
        <translation>Стирание текущей микропрограммы Tavrix.</translation>
    </message>
    <message>
        <source>Failed to erase current Tavrix firmware: %1.</source>
        <translation>Не удалось стереть текущую микропрограмму Tavrix: %1.</translation>
    </message>
    <message>
        <source>Tavrix firmware loading.</source>
        <translation>Загрузка микропрограммы Tavrix.</translation>
    </message>
    <message>
        <source>Failed to load Tavrix firmware: %1.</source>
        <translation>Не удалось загрузить микропрограмму Tavrix: %1.</translation>
    </message>
    <message>
        <source>Tavrix firmware validation.</source>
        <translation>Проверка микропрограммы Tavrix.</translation>
    </message>
    <message>
        <source>Failed to validate Tavrix firmware: %1.</source>
        <translation>Микропрограмма Tavrix не прошла проверку: %1.</translation>
    </message>
    <message>
        <source>Tavrix reloading in firmware mode.</source>
        <translation>Перезапуск Tavrix в режиме микропрограммы.</translation>
    </message>
    <message>
        <source>Failed to update Tavrix firmware: unknown error</source>
        <translation>Не удалось обновить микропрограмму Tavrix: неизвестная ошибка</translation>
    </message>
    <message>
        <source>Tavrix firmware was successfully updated</source>
        <translation>Микропрограмма Tavrix успешно обновлена</translation>
    </message>
</context>
<context>
    <name>Help</name>
    <message>
        <source>Tavrix_manager help</source>
        <translation>Справка Tavrix_manager</translation>
    </message>
    <message>
        <source>Backward</source>
        <translation>Назад</translation>
    </message>
    <message>
        <source>Forward</source>
        <translation>Вперёд</translation>
    </message>
    <message>
        <source>Home</source>
        <translation>Домой</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Копировать</translation>
    </message>
    <message>
        <source>Copy the current selection&apos;s contents to the clipboard</source>
        <translation>Скопировать выделенный текст в буфер обмена</translation>
    </message>
    <message>
        <source>Find</source>
        <translation>Найти</translation>
    </message>
    <message>
        <source>Find text in the current document</source>
        <translation>Найти текст в текущем документе</translation>
    </message>
    <message>
        <source>Zoom in</source>
        <translation>Увеличить</translation>
    </message>
    <message>
        <source>Zoom in text size</source>
        <translation>Увеличить размер текста</translation>
    </message>
    <message>
        <source>Zoom out</source>
        <translation>Уменьшить</translation>
    </message>
    <message>
        <source>Zoom out text size</source>
        <translation>Уменьшить размер текста</translation>
    </message>
    <message>
        <source>Original size</source>
        <translation>Исходный размер</translation>
    </message>
    <message>
        <source>Reset text size</source>
        <translation>Вернуть исходный размер текста</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
    <message>
        <source>Close the find bar</source>
        <translation>Закрыть панель поиска</translation>
    </message>
    <message>
        <source>Text to find</source>
        <translation>Искомый текст</translation>
    </message>
    <message>
        <source>Previous</source>
        <translation>Предыдущее</translation>
    </message>
    <message>
        <source>Next</source>
        <translation>Следующее</translation>
    </message>
    <message>
        <source>case sensitive</source>
        <translation>с учётом регистра</translation>
    </message>
    <message>
        <source>Table of contents</source>
        <translation>Содержание</translation>
    </message>
    <message>
        <source>Index</source>
        <translation>Указатель</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Поиск</translation>
    </message>
    <message>
        <source>Failed to setup help data: %1</source>
        <translation>Не удалось подготовить данные справки: %1</translation>
    </message>
    <message>
        <source>indexing started</source>
        <translation>индексирование начато</translation>
    </message>
    <message>
        <source>searching started</source>
        <translation>поиск начат</translation>
    </message>
    <message>
        <source>Help page</source>
        <translation>Страница справки</translation>
    </message>
    <message>
        <source>Contents, index and search of the manual</source>
        <translation>Содержание, указатель и поиск по руководству</translation>
    </message>
    <message>
        <source>Words to search for</source>
        <translation>Слова для поиска</translation>
    </message>
    <message>
        <source>Clear the words to search for</source>
        <translation>Очистить слова для поиска</translation>
    </message>
    <message>
        <source>Previous search</source>
        <translation>Предыдущий поиск</translation>
    </message>
    <message>
        <source>Next search</source>
        <translation>Следующий поиск</translation>
    </message>
    <message>
        <source>Search results</source>
        <translation>Результаты поиска</translation>
    </message>
    <message>
        <source>First page of search results</source>
        <translation>Первая страница результатов поиска</translation>
    </message>
    <message>
        <source>Previous page of search results</source>
        <translation>Предыдущая страница результатов поиска</translation>
    </message>
    <message>
        <source>Next page of search results</source>
        <translation>Следующая страница результатов поиска</translation>
    </message>
    <message>
        <source>Last page of search results</source>
        <translation>Последняя страница результатов поиска</translation>
    </message>
</context>
<context>
    <name>HelpBrowser</name>
    <message>
        <source>&lt;h1 align=center&gt;Page not found&lt;/h1&gt;&lt;p&gt;&lt;/p&gt;&lt;p align=center&gt;%1&lt;/p&gt;</source>
        <translation>&lt;h1 align=center&gt;Страница не найдена&lt;/h1&gt;&lt;p&gt;&lt;/p&gt;&lt;p align=center&gt;%1&lt;/p&gt;</translation>
    </message>
</context>
<context>
    <name>KeyBackupFile</name>
    <message>
        <source>File &quot;%1&quot; dosen&apos;t exist. Select another backup file with cryptographic keys.</source>
        <translation>Файл &quot;%1&quot; не существует. Выберите другой файл резервной копии криптографических ключей.</translation>
    </message>
    <message>
        <source>File &quot;%1&quot; is not a valid backup file with cryptographic keys: wrong size.</source>
        <translation>Файл &quot;%1&quot; не является файлом резервной копии криптографических ключей: неверный размер.</translation>
    </message>
    <message>
        <source>Couldn&apos;t open file &quot;%1&quot; for reading.</source>
        <translation>Не удалось открыть файл &quot;%1&quot; для чтения.</translation>
    </message>
    <message>
        <source>Couldn&apos;t read data from file &quot;%1&quot;.</source>
        <translation>Не удалось прочитать данные из файла &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>Couldn&apos;t open file &quot;%1&quot; for writing.</source>
        <translation>Не удалось открыть файл &quot;%1&quot; для записи.</translation>
    </message>
    <message>
        <source>Couldn&apos;t write data to file &quot;%1&quot;.</source>
        <translation>Не удалось записать данные в файл &quot;%1&quot;.</translation>
    </message>
</context>
<context>
    <name>KeyChooser</name>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Failed to get synchro key list: %1.</source>
        <translation>Не удалось получить список ключей синхронизации: %1.</translation>
    </message>
    <message>
        <source>Failed to get corporate key group list: %1.</source>
        <translation>Не удалось получить список групп корпоративных ключей: %1.</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Tavrix manager</source>
        <translation>Tavrix manager</translation>
    </message>
    <message>
        <source>Information text</source>
        <translation>Информация</translation>
    </message>
    <message>
        <source>Tavrix information</source>
        <translation>Сведения о Tavrix</translation>
    </message>
    <message>
        <source>Status:</source>
        <translation>Состояние:</translation>
    </message>
    <message>
        <source>TextLabel</source>
        <translation>TextLabel</translation>
    </message>
    <message>
        <source>Device label:</source>
        <translation>Метка устройства:</translation>
    </message>
    <message>
        <source>Last disconnected at:</source>
        <translation>Последнее отключение:</translation>
    </message>
    <message>
        <source>Firmware version:</source>
        <translation>Версия микропрограммы:</translation>
    </message>
    <message>
        <source>Read only mode</source>
        <translation>Режим только для чтения</translation>
    </message>
    <message>
        <source>USB flash information</source>
        <translation>Сведения о флеш-памяти USB</translation>
    </message>
    <message>
        <source>Public disk name/size:</source>
        <translation>Открытый диск (имя/размер):</translation>
    </message>
    <message>
        <source>Private disk name/size:</source>
        <translation>Закрытый диск (имя/размер):</translation>
    </message>
    <message>
        <source>SD card information</source>
        <translation>Сведения о SD-карте</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Закрыть</translation>
    </message>
    <message>
        <source>About Tavrix_manager</source>
        <translation>О программе Tavrix_manager</translation>
    </message>
    <message>
        <source>This is Tavrix_manager</source>
        <translation>Это Tavrix_manager</translation>
    </message>
    <message>
        <source>%1Bytes</source>
        <translation>%1 байт</translation>
    </message>
    <message>
        <source>%1KBytes</source>
        <translation>%1 КБ</translation>
    </message>
    <message>
        <source>%1MBytes</source>
        <translation>%1 МБ</translation>
    </message>
    <message>
        <source>%1GBytes</source>
        <translation>%1 ГБ</translation>
    </message>
    <message>
        <source>Tavrix user PIN is unlocked. Press to lock.</source>
        <translation>Доступ по PIN-коду пользователя Tavrix открыт. Нажмите, чтобы закрыть.</translation>
    </message>
    <message>
        <source>Tavrix user PIN is locked. Press to unlock.</source>
        <translation>Доступ по PIN-коду пользователя Tavrix закрыт. Нажмите, чтобы открыть.</translation>
    </message>
    <message>
        <source>not connected</source>
        <comment>USB flash is not connected</comment>
        <translation>не подключена</translation>
    </message>
    <message>
        <source>not connected</source>
        <comment>SD card is not connected</comment>
        <translation>не подключена</translation>
    </message>
    <message>
        <source>connected</source>
        <comment>USB flash is connected</comment>
        <translation>подключена</translation>
    </message>
    <message>
        <source>connected</source>
        <comment>SD card is connected</comment>
        <translation>подключена</translation>
    </message>
    <message>
        <source>not mounted</source>
        <comment>USB flash is not mounted</comment>
        <translation>не подключён</translation>
    </message>
    <message>
        <source>not mounted</source>
        <comment>SD card is not mounted</comment>
        <translation>не подключён</translation>
    </message>
    <message>
        <source>connected, but uninitialized</source>
        <comment>USB flash is connected, but uninitialized</comment>
        <translation>подключена, но не инициализирована</translation>
    </message>
    <message>
        <source>connected, but uninitialized</source>
        <comment>SD card is connected, but uninitialized</comment>
        <translation>подключена, но не инициализирована</translation>
    </message>
    <message>
        <source>not exist</source>
        <translation>отсутствует</translation>
    </message>
    <message>
        <source>Please select Tavrix</source>
        <translation>Выберите Tavrix</translation>
    </message>
    <message>
        <source>Tavrix devices not found. Please pluge in Tavrix.</source>
        <translation>Устройства Tavrix не найдены. Подключите Tavrix.</translation>
    </message>
    <message>
        <source>Internal error: invalid Tavrix device</source>
        <translation>Внутренняя ошибка: недопустимое устройство Tavrix</translation>
    </message>
    <message>
        <source>not defined</source>
        <translation>не определено</translation>
    </message>
    <message>
        <source>firmware boot failed</source>
        <translation>не удалось запустить микропрограмму</translation>
    </message>
    <message>
        <source>no firmvare installed</source>
        <translation>микропрограмма не установлена</translation>
    </message>
    <message>
        <source>ready to use</source>
        <comment>Tavrix device is ready to use</comment>
        <translation>готово к работе</translation>
    </message>
    <message>
        <source>not initialized</source>
        <comment>Tavrix device is not initialized</comment>
        <translation>не инициализировано</translation>
    </message>
    <message>
        <source>Internal error: invalid Tavrix device mode</source>
        <translation>Внутренняя ошибка: недопустимый режим устройства Tavrix</translation>
    </message>
    <message>
        <source>New Tavrix device &quot;%1&quot; was plugged in</source>
        <translation>Подключено новое устройство Tavrix «%1»</translation>
    </message>
    <message>
        <source>Tavrix device &quot;%1&quot; was removed</source>
        <translation>Устройство Tavrix «%1» отключено</translation>
    </message>
    <message>
        <source>error: %1</source>
        <translation>ошибка: %1</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Failed to change read only mode state: %1</source>
        <translation>Не удалось изменить режим только для чтения: %1</translation>
    </message>
    <message>
        <source>USB flash &quot;%1&quot; was removed.%2</source>
        <translation>Флеш-память USB «%1» извлечена.%2</translation>
    </message>
    <message>
        <source>New USB flash &quot;%1&quot; was connected.%2</source>
        <translation>Подключена новая флеш-память USB «%1».%2</translation>
    </message>
    <message>
        <source>SD card &quot;%1&quot; was removed.%2</source>
        <translation>SD-карта «%1» извлечена.%2</translation>
    </message>
    <message>
        <source>New SD card &quot;%1&quot; was connected.%2</source>
        <translation>Подключена новая SD-карта «%1».%2</translation>
    </message>
    <message>
        <source>The program will keep running in the system tray. To terminate the program, choose &lt;b&gt;Quit&lt;/b&gt; in the context menu of the system tray entry or in the main menu of &lt;b&gt;File&lt;/b&gt; entry</source>
        <translation>Программа продолжит работу в системном лотке. Чтобы завершить её, выберите &lt;b&gt;Выход&lt;/b&gt; в контекстном меню значка в системном лотке или в меню &lt;b&gt;Файл&lt;/b&gt; главного окна</translation>
    </message>
    <message>
        <source>&lt;h2&gt;&lt;b&gt;Tavrix_manager&lt;/b&gt;&lt;/h2&gt;&lt;p&gt;Version: %1&lt;/p&gt;&lt;p&gt;Build: %2 %3&lt;/p&gt;</source>
        <translation>&lt;h2&gt;&lt;b&gt;Tavrix_manager&lt;/b&gt;&lt;/h2&gt;&lt;p&gt;Версия: %1&lt;/p&gt;&lt;p&gt;Сборка: %2 %3&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Help files not found</source>
        <translation>Файлы справки не найдены</translation>
    </message>
    <message>
        <source>Question</source>
        <translation>Вопрос</translation>
    </message>
    <message>
        <source>There are unfinished transactions. Would you like to quit?</source>
        <translation>Есть незавершённые операции. Выйти из программы?</translation>
    </message>
    <message>
        <source>%1: background operation</source>
        <translation>%1: фоновая операция</translation>
    </message>
    <message>
        <source>A Tavrix token was found (%1), but this user may not open it. The udev rule %2 that gives the user at the seat access is missing or was not applied yet: install it and run
%3
then plug the token in again.</source>
        <translation>Найден токен Tavrix (%1), но этому пользователю не разрешено его открыть. Правило udev %2, дающее доступ пользователю за компьютером, отсутствует или ещё не применено: установите его и выполните
%3
затем подключите токен заново.</translation>
    </message>
    <message>
        <source>Tavrix &quot;%1&quot;: USB flash not initialized. Would you like to initialize it?</source>
        <translation>Tavrix &quot;%1&quot;: USB-флеш-память не инициализирована. Инициализировать её?</translation>
    </message>
    <message>
        <source>Tavrix &quot;%1&quot;: SD card not initialized. Would you like to initialize it?</source>
        <translation>Tavrix &quot;%1&quot;: SD-карта не инициализирована. Инициализировать её?</translation>
    </message>
    <message>
        <source>Tavrix &quot;%1&quot;: user PIN is blocked. Would you like to unblock it?</source>
        <translation>Tavrix &quot;%1&quot;: PIN-код пользователя заблокирован. Разблокировать его?</translation>
    </message>
    <message>
        <source>Tavrix &quot;%1&quot;: administrator PIN is blocked. To unblock it you must reinitialize your device; all cryptographic keys, authentication data storage and log information will be erased. Would you like to reinitialized it?</source>
        <translation>Tavrix &quot;%1&quot;: PIN-код администратора заблокирован. Чтобы разблокировать его, нужно заново инициализировать устройство; все криптографические ключи, хранилище аутентификационных данных и журнал событий будут стёрты. Инициализировать устройство заново?</translation>
    </message>
    <message>
        <source>You plugged in uninitialized Tavrix &quot;%1&quot;. Would you like to initialize it?</source>
        <translation>Подключён неинициализированный Tavrix &quot;%1&quot;. Инициализировать его?</translation>
    </message>
    <message>
        <source>You plugged in new Tavrix &quot;%1&quot;. Would you like to install firmware on device?</source>
        <translation>Подключён новый Tavrix &quot;%1&quot;. Установить на устройство микропрограмму?</translation>
    </message>
    <message>
        <source>Token</source>
        <translation>Токен</translation>
    </message>
    <message>
        <source>Unlock the user PIN</source>
        <translation>Разблокировать PIN-код пользователя</translation>
    </message>
    <message>
        <source>Lock the user PIN</source>
        <translation>Заблокировать PIN-код пользователя</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Файл</translation>
    </message>
    <message>
        <source>&amp;Actions</source>
        <translation>&amp;Действия</translation>
    </message>
    <message>
        <source>Adm&amp;inistration</source>
        <translation>&amp;Администрирование</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Справка</translation>
    </message>
    <message>
        <source>Device &amp;background operation management</source>
        <translation>Управление &amp;фоновыми операциями устройств</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>&amp;Выход</translation>
    </message>
    <message>
        <source>&amp;Encrypt files</source>
        <translation>&amp;Зашифровать файлы</translation>
    </message>
    <message>
        <source>&amp;Decrypt files</source>
        <translation>&amp;Расшифровать файлы</translation>
    </message>
    <message>
        <source>&amp;Quick cryptographic transformation</source>
        <translation>&amp;Быстрое криптографическое преобразование</translation>
    </message>
    <message>
        <source>&amp;Mount private disk</source>
        <translation>&amp;Подключить закрытый диск</translation>
    </message>
    <message>
        <source>&amp;Unmount private disk</source>
        <translation>&amp;Отключить закрытый диск</translation>
    </message>
    <message>
        <source>&amp;Storage  management</source>
        <translation>&amp;Управление накопителями</translation>
    </message>
    <message>
        <source>S&amp;ynchro key management</source>
        <translation>Управление &amp;ключами синхронизации</translation>
    </message>
    <message>
        <source>&amp;Authentication data storage</source>
        <translation>&amp;Хранилище аутентификационных данных</translation>
    </message>
    <message>
        <source>&amp;Read only mode management</source>
        <translation>Управление режимом &amp;только для чтения</translation>
    </message>
    <message>
        <source>&amp;Update firmware</source>
        <translation>Обновить &amp;микропрограмму</translation>
    </message>
    <message>
        <source>I&amp;nitialize device</source>
        <translation>&amp;Инициализировать устройство</translation>
    </message>
    <message>
        <source>Change Tavrix &amp;Label</source>
        <translation>Изменить м&amp;етку Tavrix</translation>
    </message>
    <message>
        <source>Change &amp;admin PIN</source>
        <translation>Изменить PIN-код &amp;администратора</translation>
    </message>
    <message>
        <source>Change user &amp;PIN</source>
        <translation>Изменить PIN-код &amp;пользователя</translation>
    </message>
    <message>
        <source>Change alar&amp;m PIN</source>
        <translation>Изменить т&amp;ревожный PIN-код</translation>
    </message>
    <message>
        <source>&amp;Corporate key management</source>
        <translation>Управление &amp;корпоративными ключами</translation>
    </message>
    <message>
        <source>&amp;Event log</source>
        <translation>&amp;Журнал событий</translation>
    </message>
    <message>
        <source>&amp;Table of Contents</source>
        <translation>&amp;Содержание</translation>
    </message>
    <message>
        <source>&amp;About Tavrix_manager</source>
        <translation>&amp;О программе Tavrix_manager</translation>
    </message>
    <message>
        <source>&amp;Install firmware</source>
        <translation>&amp;Установить микропрограмму</translation>
    </message>
    <message>
        <source>Tavrix device &quot;%1&quot; does not answer</source>
        <translation>Устройство Tavrix «%1» не отвечает</translation>
    </message>
    <message>
        <source>%1 (not answering)</source>
        <comment>a token given up in the token list</comment>
        <translation>%1 (не отвечает)</translation>
    </message>
    <message>
        <source>&amp;Minimize</source>
        <translation>&amp;Свернуть</translation>
    </message>
    <message>
        <source>&amp;Restore</source>
        <translation>В&amp;осстановить</translation>
    </message>
</context>
<context>
    <name>NS_AuthenticationDataStorageDialog::AuthenticationDataAddingDialog</name>
    <message>
        <source>General</source>
        <translation>Общая</translation>
    </message>
</context>
<context>
    <name>NS_AuthenticationDataStorageDialog::AuthenticationDataStorageDialog</name>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Groups</source>
        <translation>Группы</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Общая</translation>
    </message>
    <message>
        <source>Failed to get group list: %1.</source>
        <translation>Не удалось получить список групп: %1.</translation>
    </message>
    <message>
        <source>Label</source>
        <translation>Метка</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Логин</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Пароль</translation>
    </message>
    <message>
        <source>Website</source>
        <translation>Веб-сайт</translation>
    </message>
    <message>
        <source>Failed to get group entries: %1.</source>
        <translation>Не удалось получить записи группы: %1.</translation>
    </message>
    <message>
        <source>Group adding</source>
        <translation>Добавление группы</translation>
    </message>
    <message>
        <source>Group &quot;%1&quot; already exists.</source>
        <translation>Группа «%1» уже существует.</translation>
    </message>
    <message>
        <source>Failed to add group: %1.</source>
        <translation>Не удалось добавить группу: %1.</translation>
    </message>
    <message>
        <source>Group editing</source>
        <translation>Изменение группы</translation>
    </message>
    <message>
        <source>Failed to add group &quot;%1&quot;: %2.</source>
        <translation>Не удалось добавить группу «%1»: %2.</translation>
    </message>
    <message>
        <source>Failed to remove group &quot;%1&quot;: %2.</source>
        <translation>Не удалось удалить группу «%1»: %2.</translation>
    </message>
    <message>
        <source>Failed to restore group entries: %1.</source>
        <translation>Не удалось восстановить записи группы: %1.</translation>
    </message>
    <message>
        <source>Failed to add group &quot;%1&quot;: %2. The group &quot;%3&quot; could not be put back: %4.</source>
        <translation>Не удалось добавить группу «%1»: %2. Группу «%3» не удалось вернуть: %4.</translation>
    </message>
    <message>
        <source>Failed to add group &quot;%1&quot;: %2. The group &quot;%3&quot; was put back without its entries: %4.</source>
        <translation>Не удалось добавить группу «%1»: %2. Группа «%3» возвращена без своих записей: %4.</translation>
    </message>
    <message>
        <source>Failed to add group &quot;%1&quot;: %2. The group &quot;%3&quot; was put back as it was.</source>
        <translation>Не удалось добавить группу «%1»: %2. Группа «%3» возвращена в прежнем виде.</translation>
    </message>
    <message>
        <source>Question</source>
        <translation>Вопрос</translation>
    </message>
    <message>
        <source>The Group &quot;%1&quot; is not empty. After removal of this group all of its elements will be available in the &quot;General&quot; group. Would yuo like to continue?</source>
        <translation>Группа «%1» не пуста. После удаления группы все её элементы будут доступны в группе «Общая». Продолжить?</translation>
    </message>
    <message>
        <source>Failed to add entry to new group: %1.</source>
        <translation>Не удалось добавить запись в новую группу: %1.</translation>
    </message>
    <message>
        <source>Failed to remove entry from old group: %1.</source>
        <translation>Не удалось удалить запись из прежней группы: %1.</translation>
    </message>
    <message>
        <source>Failed to add new entry: %1.</source>
        <translation>Не удалось добавить новую запись: %1.</translation>
    </message>
    <message>
        <source>Failed to add entry into group: %1.</source>
        <translation>Не удалось добавить запись в группу: %1.</translation>
    </message>
    <message>
        <source>Failed to get entry password: %1.</source>
        <translation>Не удалось получить пароль записи: %1.</translation>
    </message>
    <message>
        <source>Failed to remove current entry: %1.</source>
        <translation>Не удалось удалить текущую запись: %1.</translation>
    </message>
    <message>
        <source>Failed to add new entry: %1. The entry was put back as it was.</source>
        <translation>Не удалось добавить новую запись: %1. Запись возвращена в прежнем виде.</translation>
    </message>
    <message>
        <source>Failed to add new entry: %1. The entry could not be put back: %2.</source>
        <translation>Не удалось добавить новую запись: %1. Запись не удалось вернуть: %2.</translation>
    </message>
    <message>
        <source>Failed to remove entry: %1.</source>
        <translation>Не удалось удалить запись: %1.</translation>
    </message>
    <message>
        <source>Failed to remove entry from group: %1.</source>
        <translation>Не удалось удалить запись из группы: %1.</translation>
    </message>
    <message>
        <source>Deletion confirmation</source>
        <translation>Подтверждение удаления</translation>
    </message>
    <message>
        <source>Are you sure you want to delete selected entries?</source>
        <translation>Вы действительно хотите удалить выбранные записи?</translation>
    </message>
    <message>
        <source>Are you sure you want to delete all entries?</source>
        <translation>Вы действительно хотите удалить все записи?</translation>
    </message>
    <message>
        <source>Clipboard will be cleared in %1 secs.</source>
        <translation>Буфер обмена будет очищен через %1 с.</translation>
    </message>
</context>
<context>
    <name>NS_CorporateKeyManager::CorporateKeyDatabaseFile</name>
    <message>
        <source>Failed to open corporate key groups: couldn&apos;t open file &quot;%1&quot; for reading.</source>
        <translation>Не удалось открыть корпоративные группы ключей: не удалось открыть файл &quot;%1&quot; для чтения.</translation>
    </message>
    <message>
        <source>Failed to open corporate key groups: invalid file &quot;%1&quot;.</source>
        <translation>Не удалось открыть корпоративные группы ключей: недопустимый файл &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>Failed to open corporate key groups: couldn&apos;t read data from file &quot;%1&quot;.</source>
        <translation>Не удалось открыть корпоративные группы ключей: не удалось прочитать данные из файла &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>Failed to open corporate key groups: damaged or corrupted file &quot;%1&quot;.</source>
        <translation>Не удалось открыть корпоративные группы ключей: файл &quot;%1&quot; повреждён.</translation>
    </message>
    <message>
        <source>Failed to open corporate key groups: invalid offset in file &quot;%1&quot;.</source>
        <translation>Не удалось открыть корпоративные группы ключей: недопустимое смещение в файле &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>Failed to open corporate key groups: damaged or corrupted file &quot;%1&quot;: corporate key group table not found.</source>
        <translation>Не удалось открыть корпоративные группы ключей: файл &quot;%1&quot; повреждён: таблица корпоративных групп ключей не найдена.</translation>
    </message>
    <message>
        <source>Failed to open corporate key groups: damaged or corrupted file &quot;%1&quot;: corporate key table not found.</source>
        <translation>Не удалось открыть корпоративные группы ключей: файл &quot;%1&quot; повреждён: таблица корпоративных ключей не найдена.</translation>
    </message>
    <message>
        <source>Failed to open corporate key groups: damaged or corrupted file &quot;%1&quot;: invalid corporate key group table size.</source>
        <translation>Не удалось открыть корпоративные группы ключей: файл &quot;%1&quot; повреждён: недопустимый размер таблицы корпоративных групп ключей.</translation>
    </message>
    <message>
        <source>Failed to open corporate key groups: damaged or corrupted file &quot;%1&quot;: invalid corporate key table size.</source>
        <translation>Не удалось открыть корпоративные группы ключей: файл &quot;%1&quot; повреждён: недопустимый размер таблицы корпоративных ключей.</translation>
    </message>
    <message>
        <source>Failed to open corporate key groups: damaged or corrupted file &quot;%1&quot;: invalid corporate key size of group.</source>
        <translation>Не удалось открыть корпоративные группы ключей: файл &quot;%1&quot; повреждён: недопустимый размер ключей группы.</translation>
    </message>
    <message>
        <source>Failed to save corporate key groups: couldn&apos;t open file &quot;%1&quot; for writing.</source>
        <translation>Не удалось сохранить корпоративные группы ключей: не удалось открыть файл &quot;%1&quot; для записи.</translation>
    </message>
    <message>
        <source>Failed to save corporate key groups: couldn&apos;t write data into file &quot;%1&quot;.</source>
        <translation>Не удалось сохранить корпоративные группы ключей: не удалось записать данные в файл &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>Failed to rename file &quot;%1&quot; to &quot;%2&quot;.</source>
        <translation>Не удалось переименовать файл &quot;%1&quot; в &quot;%2&quot;.</translation>
    </message>
</context>
<context>
    <name>NS_CorporateKeyManager::CorporateKeyGroupAddingDialog</name>
    <message>
        <source>Corporate key group adding</source>
        <translation>Добавление корпоративной группы ключей</translation>
    </message>
    <message>
        <source>Key count</source>
        <translation>Количество ключей</translation>
    </message>
</context>
<context>
    <name>NS_CorporateKeyManager::CorporateKeyGroupBaseDialog</name>
    <message>
        <source>Name</source>
        <translation>Имя</translation>
    </message>
</context>
<context>
    <name>NS_CorporateKeyManager::CorporateKeyGroupEditingDialog</name>
    <message>
        <source>Corporate key group editing</source>
        <translation>Изменение корпоративной группы ключей</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Сбросить</translation>
    </message>
    <message>
        <source>Reset name</source>
        <translation>Вернуть прежнее имя</translation>
    </message>
</context>
<context>
    <name>NS_CorporateKeyManager::CorporateKeyManaging</name>
    <message>
        <source>Corporate key managing</source>
        <translation>Управление корпоративными ключами</translation>
    </message>
    <message>
        <source>New</source>
        <translation>Создать</translation>
    </message>
    <message>
        <source>Create new corporate key database</source>
        <translation>Создать новую базу корпоративных ключей</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Открыть</translation>
    </message>
    <message>
        <source>Open corporate key database</source>
        <translation>Открыть базу корпоративных ключей</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Сохранить</translation>
    </message>
    <message>
        <source>Save corporate key database</source>
        <translation>Сохранить базу корпоративных ключей</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Добавить</translation>
    </message>
    <message>
        <source>Add corporate key group into database</source>
        <translation>Добавить корпоративную группу ключей в базу</translation>
    </message>
    <message>
        <source>Edit</source>
        <translation>Изменить</translation>
    </message>
    <message>
        <source>Edit corporate key group in database</source>
        <translation>Изменить корпоративную группу ключей в базе</translation>
    </message>
    <message>
        <source>Add to</source>
        <translation>Добавить в</translation>
    </message>
    <message>
        <source>Add corporate key group into Tavrix database</source>
        <translation>Добавить корпоративную группу ключей в базу Tavrix</translation>
    </message>
    <message>
        <source>Edit corporate key group in Tavrix database</source>
        <translation>Изменить корпоративную группу ключей в базе Tavrix</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Применить</translation>
    </message>
    <message>
        <source>Apply Tavrix database changes</source>
        <translation>Применить изменения базы Tavrix</translation>
    </message>
    <message>
        <source>key count: %1</source>
        <translation>количество ключей: %1</translation>
    </message>
    <message>
        <source>group will be added</source>
        <translation>группа будет добавлена</translation>
    </message>
    <message>
        <source>group will be removed</source>
        <translation>группа будет удалена</translation>
    </message>
    <message>
        <source>group will be updated</source>
        <translation>группа будет изменена</translation>
    </message>
    <message>
        <source>actual group</source>
        <translation>актуальная группа</translation>
    </message>
    <message>
        <source>External corporate key groups%1</source>
        <translation>Внешние корпоративные группы ключей%1</translation>
    </message>
    <message>
        <source>Tavrix corporate key groups%1</source>
        <translation>Корпоративные группы ключей Tavrix%1</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>Вернуть</translation>
    </message>
    <message>
        <source>Restore corporate key group in Tavrix database</source>
        <translation>Вернуть корпоративную группу ключей в базе Tavrix</translation>
    </message>
    <message>
        <source>Restore corporate key group in database</source>
        <translation>Вернуть корпоративную группу ключей в базе</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Удалить</translation>
    </message>
    <message>
        <source>Remove corporate key group from Tavrix database</source>
        <translation>Удалить корпоративную группу ключей из базы Tavrix</translation>
    </message>
    <message>
        <source>Remove corporate key group from database</source>
        <translation>Удалить корпоративную группу ключей из базы</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Информация</translation>
    </message>
    <message>
        <source>Group &quot;%1&quot; already exists.</source>
        <translation>Группа «%1» уже существует.</translation>
    </message>
    <message>
        <source>Another group &quot;%1&quot; already exists.</source>
        <translation>Другая группа «%1» уже существует.</translation>
    </message>
    <message>
        <source>Failed to change corporate key group name: %1</source>
        <translation>Не удалось изменить имя корпоративной группы ключей: %1</translation>
    </message>
    <message>
        <source>Failed to remove %1 corporate key from group &quot;%2&quot;: %3</source>
        <translation>Не удалось удалить корпоративный ключ %1 из группы «%2»: %3</translation>
    </message>
    <message>
        <source>Failed to remove corporate key group: %1</source>
        <translation>Не удалось удалить корпоративную группу ключей: %1</translation>
    </message>
    <message>
        <source>Failed to add corporate key group: %1</source>
        <translation>Не удалось добавить корпоративную группу ключей: %1</translation>
    </message>
    <message>
        <source>Failed to add %1 corporate key for group &quot;%2&quot;: %3</source>
        <translation>Не удалось добавить корпоративный ключ %1 в группу «%2»: %3</translation>
    </message>
    <message>
        <source>Question</source>
        <translation>Вопрос</translation>
    </message>
    <message>
        <source>Corporate key database was changed. Would you like to save changes?</source>
        <translation>База корпоративных ключей изменена. Сохранить изменения?</translation>
    </message>
    <message>
        <source>Corporate key database Tavrix was changed. Would you like to apply changes?</source>
        <translation>База корпоративных ключей Tavrix изменена. Применить изменения?</translation>
    </message>
    <message>
        <source>Add the selected corporate key group into Tavrix database</source>
        <translation>Добавить выбранную корпоративную группу ключей в базу Tavrix</translation>
    </message>
</context>
<context>
    <name>NS_CorporateKeyManager::CorporateKeyTokenDatabase</name>
    <message>
        <source>Failed to get corporate key group list: %1.</source>
        <translation>Не удалось получить список корпоративных групп ключей: %1.</translation>
    </message>
    <message>
        <source>Failed to get corporate key list: %1.</source>
        <translation>Не удалось получить список корпоративных ключей: %1.</translation>
    </message>
</context>
<context>
    <name>NS_CryptographicTransformationFileDialog::CryptographicTransformationFileDialog</name>
    <message>
        <source>Source directories and files</source>
        <translation>Исходные каталоги и файлы</translation>
    </message>
    <message>
        <source>Add directory</source>
        <translation>Добавить каталог</translation>
    </message>
    <message>
        <source>Add files</source>
        <translation>Добавить файлы</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Удалить</translation>
    </message>
    <message>
        <source>advanced options</source>
        <translation>дополнительные параметры</translation>
    </message>
    <message>
        <source>Destination directory</source>
        <translation>Каталог назначения</translation>
    </message>
    <message>
        <source>...</source>
        <translation>...</translation>
    </message>
    <message>
        <source>Append extension to each file</source>
        <translation>Добавлять расширение к каждому файлу</translation>
    </message>
    <message>
        <source>Cryptographic key</source>
        <translation>Криптографический ключ</translation>
    </message>
    <message>
        <source>Managing</source>
        <translation>Управление</translation>
    </message>
    <message>
        <source>Remove last extension from each source file</source>
        <translation>Удалять последнее расширение у каждого исходного файла</translation>
    </message>
    <message>
        <source>Source file list creation</source>
        <translation>Составление списка исходных файлов</translation>
    </message>
    <message>
        <source>Encrypt files</source>
        <translation>Зашифровать файлы</translation>
    </message>
    <message>
        <source>Decrypt files</source>
        <translation>Расшифровать файлы</translation>
    </message>
    <message>
        <source>Source directories and files to encrypt</source>
        <translation>Каталоги и файлы для шифрования</translation>
    </message>
    <message>
        <source>Source directories and files to decrypt</source>
        <translation>Каталоги и файлы для расшифрования</translation>
    </message>
    <message>
        <source>Choose the destination directory</source>
        <translation>Выбрать каталог назначения</translation>
    </message>
    <message>
        <source>random key</source>
        <translation>случайный ключ</translation>
    </message>
    <message>
        <source>syncro key</source>
        <translation>ключ синхронизации</translation>
    </message>
    <message>
        <source>corporate key</source>
        <translation>корпоративный ключ</translation>
    </message>
    <message>
        <source>Path</source>
        <translation>Путь</translation>
    </message>
    <message>
        <source>File pattern</source>
        <translation>Шаблон имени</translation>
    </message>
    <message>
        <source>Recursively</source>
        <translation>Рекурсивно</translation>
    </message>
    <message>
        <source>Select one or more directories to encrypt</source>
        <translation>Выберите один или несколько каталогов для шифрования</translation>
    </message>
    <message>
        <source>Select one or more directories to decrypt</source>
        <translation>Выберите один или несколько каталогов для расшифрования</translation>
    </message>
    <message>
        <source>Select one or more files to encrypt</source>
        <translation>Выберите один или несколько файлов для шифрования</translation>
    </message>
    <message>
        <source>Select one or more files to decrypt</source>
        <translation>Выберите один или несколько файлов для расшифрования</translation>
    </message>
    <message>
        <source>Select directory</source>
        <translation>Выберите каталог</translation>
    </message>
    <message>
        <source>Synchro key</source>
        <translation>Ключ синхронизации</translation>
    </message>
    <message>
        <source>Corporate key group</source>
        <translation>Группа корпоративных ключей</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Failed to check user PIN: %1</source>
        <translation>Не удалось проверить PIN-код пользователя: %1</translation>
    </message>
    <message>
        <source>Stored key to use</source>
        <translation>Используемый ключ из токена</translation>
    </message>
</context>
<context>
    <name>NS_DeviceLabelDialog::DeviceLabelDialog</name>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Failed to reset Tavrix label: %1.</source>
        <translation>Не удалось изменить метку Tavrix: %1.</translation>
    </message>
</context>
<context>
    <name>NS_DeviceLabelDialog::DeviceLabelWidget</name>
    <message>
        <source>Label</source>
        <translation>Метка</translation>
    </message>
</context>
<context>
    <name>NS_EventLogViewer::EventLogViewer</name>
    <message>
        <source>Event log</source>
        <translation>Журнал событий</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Обновить</translation>
    </message>
    <message>
        <source>Date</source>
        <translation>Дата</translation>
    </message>
    <message>
        <source>Event</source>
        <translation>Событие</translation>
    </message>
    <message>
        <source>Tavrix &quot;%1&quot;</source>
        <translation>Tavrix «%1»</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Failed to get event list: invalid Tavrix device</source>
        <translation>Не удалось получить список событий: недопустимое устройство Tavrix</translation>
    </message>
    <message>
        <source>Failed to get event list: %1</source>
        <translation>Не удалось получить список событий: %1</translation>
    </message>
    <message>
        <source>Failed to get power event list: %1.</source>
        <translation>Не удалось получить список событий питания: %1.</translation>
    </message>
    <message>
        <source>Tavrix device is connected</source>
        <translation>Устройство Tavrix подключено</translation>
    </message>
    <message>
        <source>Tavrix device is disconnected</source>
        <translation>Устройство Tavrix отключено</translation>
    </message>
    <message>
        <source>Power events of the token</source>
        <translation>События питания токена</translation>
    </message>
</context>
<context>
    <name>NS_InitializeDeviceDialog::InitializeDeviceDialog</name>
    <message>
        <source>Tavrix initialization wizard</source>
        <translation>Мастер инициализации Tavrix</translation>
    </message>
    <message>
        <source>Would you like to cancel?</source>
        <translation>Вы хотите отменить?</translation>
    </message>
</context>
<context>
    <name>NS_InitializeDeviceDialogPages::AdminPINSetPage</name>
    <message>
        <source>Administrator PIN</source>
        <translation>PIN-код администратора</translation>
    </message>
</context>
<context>
    <name>NS_InitializeDeviceDialogPages::AlarmPINSetPage</name>
    <message>
        <source>Alarm PIN</source>
        <translation>Тревожный PIN-код</translation>
    </message>
</context>
<context>
    <name>NS_InitializeDeviceDialogPages::ConclusionPage</name>
    <message>
        <source>Conclusion</source>
        <translation>Завершение</translation>
    </message>
</context>
<context>
    <name>NS_InitializeDeviceDialogPages::ConfirmationPage</name>
    <message>
        <source>Confirmation</source>
        <translation>Подтверждение</translation>
    </message>
    <message>
        <source>You are about to initialize Tavrix &quot;%1&quot;. During this operation, the following actions will be performed:</source>
        <translation>Сейчас будет выполнена инициализация Tavrix &quot;%1&quot;. При этом будут выполнены следующие действия:</translation>
    </message>
    <message>
        <source>%1 loading cryptographic keys to Tavrix from &quot;%2&quot;</source>
        <translation>%1 загрузка криптографических ключей в Tavrix из &quot;%2&quot;</translation>
    </message>
    <message>
        <source>%1 generating and loading cryptographic keys to Tavrix</source>
        <translation>%1 генерация и загрузка криптографических ключей в Tavrix</translation>
    </message>
    <message>
        <source>; and also creating backup at &quot;%1&quot;</source>
        <translation>; а также создание резервной копии в &quot;%1&quot;</translation>
    </message>
    <message>
        <source>%1 setting administrator/user PIN;</source>
        <translation>%1 установка PIN-кодов администратора и пользователя;</translation>
    </message>
    <message>
        <source>%1 setting alarm code;</source>
        <translation>%1 установка тревожного PIN-кода;</translation>
    </message>
    <message>
        <source>%1 setting Tavrix label to &quot;%2&quot;.</source>
        <translation>%1 установка метки Tavrix &quot;%2&quot;.</translation>
    </message>
    <message>
        <source>If this information is correct, press &quot;%1&quot; button for continue or press &quot;%2&quot; button to define another parameters. To abort this dialog press &quot;%3&quot; button.</source>
        <translation>Если эти сведения верны, нажмите кнопку &quot;%1&quot; для продолжения или кнопку &quot;%2&quot;, чтобы задать другие параметры. Чтобы прервать работу мастера, нажмите кнопку &quot;%3&quot;.</translation>
    </message>
    <message>
        <source>Next</source>
        <translation>Далее</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Назад</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
</context>
<context>
    <name>NS_InitializeDeviceDialogPages::CryptographicKeySourcePage</name>
    <message>
        <source>generate cryptographic keys</source>
        <translation>сгенерировать криптографические ключи</translation>
    </message>
    <message>
        <source>save to file</source>
        <translation>сохранить в файл</translation>
    </message>
    <message>
        <source>load cryptographic keys from file</source>
        <translation>загрузить криптографические ключи из файла</translation>
    </message>
    <message>
        <source>Cryptographic keys for Tavrix</source>
        <translation>Криптографические ключи для Tavrix</translation>
    </message>
    <message>
        <source>Save file</source>
        <translation>Сохранить файл</translation>
    </message>
    <message>
        <source>Open file</source>
        <translation>Открыть файл</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Предупреждение</translation>
    </message>
    <message>
        <source>The backup of generated cryptographic keys will not be created. Would you like to continue?</source>
        <translation>Резервная копия сгенерированных криптографических ключей не будет создана. Продолжить?</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>File to save the generated keys to</source>
        <translation>Файл для сохранения созданных ключей</translation>
    </message>
    <message>
        <source>Choose the file to save the generated keys to</source>
        <translation>Выбрать файл для сохранения созданных ключей</translation>
    </message>
    <message>
        <source>File to load the keys from</source>
        <translation>Файл, из которого загружаются ключи</translation>
    </message>
    <message>
        <source>Choose the file to load the keys from</source>
        <translation>Выбрать файл, из которого загружаются ключи</translation>
    </message>
</context>
<context>
    <name>NS_InitializeDeviceDialogPages::DeviceInitializationPage</name>
    <message>
        <source>Tavrix initialization</source>
        <translation>Инициализация Tavrix</translation>
    </message>
    <message>
        <source>Cryptographic keys loading from file &quot;%1&quot; ...</source>
        <translation>Загрузка криптографических ключей из файла &quot;%1&quot; ...</translation>
    </message>
    <message>
        <source>Cryptographic keys generation ...</source>
        <translation>Генерация криптографических ключей ...</translation>
    </message>
    <message>
        <source>Cryptographic keys backup into file &quot;%1&quot; ...</source>
        <translation>Резервное копирование криптографических ключей в файл &quot;%1&quot; ...</translation>
    </message>
    <message>
        <source>Current user data erasing ...</source>
        <translation>Удаление текущих данных пользователя ...</translation>
    </message>
    <message>
        <source>Tavrix firmware or internal error: failed to reset security information: %1.</source>
        <translation>Ошибка прошивки Tavrix или внутренняя ошибка: не удалось сбросить параметры безопасности: %1.</translation>
    </message>
    <message>
        <source>Cryptographic keys loading into Tavrix ...</source>
        <translation>Загрузка криптографических ключей в Tavrix ...</translation>
    </message>
    <message>
        <source>Tavrix firmware or internal error: failed to load cryptographic keys: %1.</source>
        <translation>Ошибка прошивки Tavrix или внутренняя ошибка: не удалось загрузить криптографические ключи: %1.</translation>
    </message>
    <message>
        <source>Administrator PIN setting ...</source>
        <translation>Установка PIN-кода администратора ...</translation>
    </message>
    <message>
        <source>Tavrix firmware or internal error: failed to set administartor PIN: %1.</source>
        <translation>Ошибка прошивки Tavrix или внутренняя ошибка: не удалось установить PIN-код администратора: %1.</translation>
    </message>
    <message>
        <source>User PIN setting ...</source>
        <translation>Установка PIN-кода пользователя ...</translation>
    </message>
    <message>
        <source>Tavrix firmware or internal error: failed to set user PIN: %1.</source>
        <translation>Ошибка прошивки Tavrix или внутренняя ошибка: не удалось установить PIN-код пользователя: %1.</translation>
    </message>
    <message>
        <source>Alarm PIN setting ...</source>
        <translation>Установка тревожного PIN-кода ...</translation>
    </message>
    <message>
        <source>Tavrix firmware or internal error: failed to set alarm PIN: %1.</source>
        <translation>Ошибка прошивки Tavrix или внутренняя ошибка: не удалось установить тревожный PIN-код: %1.</translation>
    </message>
    <message>
        <source>Tavrix label setting ...</source>
        <translation>Установка метки Tavrix ...</translation>
    </message>
    <message>
        <source>Tavrix firmware or internal error: failed to set Tavrix label: %1.</source>
        <translation>Ошибка прошивки Tavrix или внутренняя ошибка: не удалось установить метку Tavrix: %1.</translation>
    </message>
    <message>
        <source>Tavrix was successfully initialized.</source>
        <translation>Tavrix успешно инициализирован.</translation>
    </message>
</context>
<context>
    <name>NS_InitializeDeviceDialogPages::DeviceLabelPage</name>
    <message>
        <source>Tavrix label</source>
        <translation>Метка Tavrix</translation>
    </message>
</context>
<context>
    <name>NS_InitializeDeviceDialogPages::IntroPage</name>
    <message>
        <source>Tavrix initialization wizard</source>
        <translation>Мастер инициализации Tavrix</translation>
    </message>
    <message>
        <source>This wizard will help you to initialize your Tavrix. Click &quot;Next&quot; to continue or &quot;Cancel&quot; to exit the wizard. To run the wizard again click on the &quot;Initialize device&quot; in the main menu of &lt;b&gt;Actions&lt;/b&gt; entry.</source>
        <translation>Этот мастер поможет вам инициализировать Tavrix. Нажмите &quot;Далее&quot;, чтобы продолжить, или &quot;Отмена&quot;, чтобы выйти из мастера. Чтобы запустить мастер снова, выберите &quot;Инициализировать устройство&quot; в меню &lt;b&gt;Действия&lt;/b&gt;.</translation>
    </message>
</context>
<context>
    <name>NS_InitializeDeviceDialogPages::PINSetPage</name>
    <message>
        <source>Internal error</source>
        <translation>Внутренняя ошибка</translation>
    </message>
    <message>
        <source>Unsupported action: standardButton %1</source>
        <translation>Неподдерживаемое действие: standardButton %1</translation>
    </message>
</context>
<context>
    <name>NS_InitializeDeviceDialogPages::UserPINSetPage</name>
    <message>
        <source>User PIN</source>
        <translation>PIN-код пользователя</translation>
    </message>
</context>
<context>
    <name>NS_PinDialog::PinDialog</name>
    <message>
        <source>Internal error</source>
        <translation>Внутренняя ошибка</translation>
    </message>
    <message>
        <source>Unsupported action: standardButton %1</source>
        <translation>Неподдерживаемое действие: standardButton %1</translation>
    </message>
</context>
<context>
    <name>NS_PinDialog::PinWidget</name>
    <message>
        <source>User PIN</source>
        <translation>PIN-код пользователя</translation>
    </message>
    <message>
        <source>Administrator PIN</source>
        <translation>PIN-код администратора</translation>
    </message>
    <message>
        <source>User PIN confirmation</source>
        <translation>Подтверждение PIN-кода пользователя</translation>
    </message>
    <message>
        <source>Administrator PIN confirmation</source>
        <translation>Подтверждение PIN-кода администратора</translation>
    </message>
    <message>
        <source>Current administrator PIN</source>
        <translation>Текущий PIN-код администратора</translation>
    </message>
    <message>
        <source>New user PIN</source>
        <translation>Новый PIN-код пользователя</translation>
    </message>
    <message>
        <source>New user PIN confirmation</source>
        <translation>Подтверждение нового PIN-кода пользователя</translation>
    </message>
    <message>
        <source>Current user PIN</source>
        <translation>Текущий PIN-код пользователя</translation>
    </message>
    <message>
        <source>New administrator PIN</source>
        <translation>Новый PIN-код администратора</translation>
    </message>
    <message>
        <source>New administrator PIN confirmation</source>
        <translation>Подтверждение нового PIN-кода администратора</translation>
    </message>
    <message>
        <source>Alarm PIN</source>
        <translation>Тревожный PIN-код</translation>
    </message>
    <message>
        <source>Alarm PIN confirmation</source>
        <translation>Подтверждение тревожного PIN-кода</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Учётная запись</translation>
    </message>
    <message>
        <source>Select login</source>
        <translation>Выберите учётную запись</translation>
    </message>
    <message>
        <source>administrator</source>
        <translation>администратор</translation>
    </message>
    <message>
        <source>user</source>
        <translation>пользователь</translation>
    </message>
    <message>
        <source>not set or </source>
        <comment>alarm code not set or </comment>
        <translation>не задан или </translation>
    </message>
    <message>
        <source> (%1max. %2 characters)</source>
        <translation> (%1не более %2 символов)</translation>
    </message>
    <message>
        <source> characters).</source>
        <translation> символов).</translation>
    </message>
    <message>
        <source> and max. %1 characters)</source>
        <translation> и не более %1 символов)</translation>
    </message>
    <message>
        <source> (%1min. %2%3</source>
        <translation> (%1не менее %2%3</translation>
    </message>
    <message>
        <source>Wrong user PIN entered</source>
        <translation>Введён неверный PIN-код пользователя</translation>
    </message>
    <message>
        <source>Wrong administrator PIN entered</source>
        <translation>Введён неверный PIN-код администратора</translation>
    </message>
    <message>
        <source>;
number of attempts left: %1</source>
        <translation>;
осталось попыток: %1</translation>
    </message>
</context>
<context>
    <name>NS_PrivateDiskManagerDialog::PrivateDiskManagerDialog</name>
    <message>
        <source>%1: not connected</source>
        <translation>%1: не подключена</translation>
    </message>
    <message>
        <source>%1: not initialized (no private disk)</source>
        <translation>%1: не инициализирована (нет закрытого диска)</translation>
    </message>
    <message>
        <source>%1: initialized by another set of keys</source>
        <translation>%1: инициализирована другим набором ключей</translation>
    </message>
    <message>
        <source>%1: already mounted</source>
        <translation>%1: уже подключён</translation>
    </message>
    <message>
        <source>%1: not mounted</source>
        <translation>%1: не подключён</translation>
    </message>
    <message>
        <source>Select storages on Tavrix &quot;%1&quot; to mount</source>
        <translation>Выберите накопители Tavrix «%1», закрытые диски которых нужно подключить</translation>
    </message>
    <message>
        <source>Select storages on Tavrix &quot;%1&quot; to unmount</source>
        <translation>Выберите накопители Tavrix «%1», закрытые диски которых нужно отключить</translation>
    </message>
    <message>
        <source>USB falsh</source>
        <translation>Флеш-память USB</translation>
    </message>
    <message>
        <source>SD card</source>
        <translation>SD-карта</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Failed to mount storage: %1.</source>
        <translation>Не удалось подключить закрытый диск: %1.</translation>
    </message>
    <message>
        <source>Failed to unmount storage: %1.</source>
        <translation>Не удалось отключить закрытый диск: %1.</translation>
    </message>
</context>
<context>
    <name>NS_QuickCryptographicTransformationDataDialog::QuickCryptographicTransformationDataDialog</name>
    <message>
        <source>Quick cryptographic transformation data</source>
        <translation>Быстрое криптографическое преобразование данных</translation>
    </message>
    <message>
        <source>Source data</source>
        <translation>Исходные данные</translation>
    </message>
    <message>
        <source>Cryptographic key</source>
        <translation>Криптографический ключ</translation>
    </message>
    <message>
        <source>Result data</source>
        <translation>Результат</translation>
    </message>
    <message>
        <source>Encrypt</source>
        <translation>Зашифровать</translation>
    </message>
    <message>
        <source>Decrypt</source>
        <translation>Расшифровать</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>Отменить</translation>
    </message>
    <message>
        <source>Redo</source>
        <translation>Повторить</translation>
    </message>
    <message>
        <source>Select all</source>
        <translation>Выделить всё</translation>
    </message>
    <message>
        <source>Cut</source>
        <translation>Вырезать</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Копировать</translation>
    </message>
    <message>
        <source>Copy the current selection&apos;s contents to the clipboard</source>
        <translation>Скопировать выделенный текст в буфер обмена</translation>
    </message>
    <message>
        <source>Paste</source>
        <translation>Вставить</translation>
    </message>
    <message>
        <source>random key</source>
        <translation>случайный ключ</translation>
    </message>
    <message>
        <source>syncro key</source>
        <translation>ключ синхронизации</translation>
    </message>
    <message>
        <source>corporate key</source>
        <translation>корпоративный ключ</translation>
    </message>
    <message>
        <source>Synchro key</source>
        <translation>Ключ синхронизации</translation>
    </message>
    <message>
        <source>Corporate key group</source>
        <translation>Группа корпоративных ключей</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Failed to check user PIN: %1</source>
        <translation>Не удалось проверить PIN-код пользователя: %1</translation>
    </message>
    <message>
        <source>Source and result data</source>
        <translation>Исходные данные и результат</translation>
    </message>
    <message>
        <source>Stored key to use</source>
        <translation>Используемый ключ из токена</translation>
    </message>
    <message>
        <source>Source data: text to encrypt or Base64 text to decrypt</source>
        <translation>Исходные данные: текст для шифрования или текст Base64 для расшифрования</translation>
    </message>
    <message>
        <source>Result of the transformation</source>
        <translation>Результат преобразования</translation>
    </message>
</context>
<context>
    <name>NS_ReadOnlyModeManagementDialog::ReadOnlyModeManagementDialog</name>
    <message>
        <source>Read only mode management</source>
        <translation>Управление режимом только для чтения</translation>
    </message>
    <message>
        <source>allow the user to change read only mode</source>
        <translation>разрешить пользователю менять режим только для чтения</translation>
    </message>
    <message>
        <source>read only mode</source>
        <translation>режим только для чтения</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Failed to change read only mode settings: %1.</source>
        <translation>Не удалось изменить настройки режима только для чтения: %1.</translation>
    </message>
</context>
<context>
    <name>NS_StorageManagingDialog::StorageManagingDialog</name>
    <message>
        <source>Storage managing</source>
        <translation>Управление накопителями</translation>
    </message>
    <message>
        <source>USB flash</source>
        <translation>Флеш-память USB</translation>
    </message>
    <message>
        <source>SD card</source>
        <translation>SD-карта</translation>
    </message>
    <message>
        <source>Initialize storage</source>
        <translation>Инициализировать накопитель</translation>
    </message>
    <message>
        <source>Format private disk</source>
        <translation>Форматировать закрытый диск</translation>
    </message>
    <message>
        <source>Change disk labels</source>
        <translation>Изменить метки дисков</translation>
    </message>
    <message>
        <source>All data on the %1 of Tavrix &quot;%2&quot;, on its public and its private disk, will be erased. Initialize the storage?</source>
        <translation>Все данные накопителя «%1» токена Tavrix «%2», на открытом и на закрытом диске, будут удалены. Инициализировать накопитель?</translation>
    </message>
    <message>
        <source>All data on the private disk of the %1 of Tavrix &quot;%2&quot; will be erased. Format the private disk?</source>
        <translation>Все данные закрытого диска накопителя «%1» токена Tavrix «%2» будут удалены. Форматировать закрытый диск?</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Failed to initialize storage: %1</source>
        <translation>Не удалось инициализировать накопитель: %1</translation>
    </message>
    <message>
        <source>Failed to format private disk: %1</source>
        <translation>Не удалось отформатировать закрытый диск: %1</translation>
    </message>
    <message>
        <source>Failed to rename disk labels: %1</source>
        <translation>Не удалось изменить метки дисков: %1</translation>
    </message>
</context>
<context>
    <name>NS_SynchroKeyManager::SynchrKeyAddingDialog</name>
    <message>
        <source>Synchro key adding</source>
        <translation>Добавление ключа синхронизации</translation>
    </message>
    <message>
        <source>Algorithm</source>
        <translation>Алгоритм</translation>
    </message>
    <message>
        <source>Label</source>
        <translation>Метка</translation>
    </message>
    <message>
        <source>Key sentence</source>
        <translation>Ключевая фраза</translation>
    </message>
    <message>
        <source>Key sentence confirmation</source>
        <translation>Подтверждение ключевой фразы</translation>
    </message>
    <message>
        <source>Typed on the on-screen keyboard only</source>
        <translation>Вводится только на экранной клавиатуре</translation>
    </message>
    <message>
        <source>First</source>
        <translation>Первый</translation>
    </message>
    <message>
        <source>Second</source>
        <translation>Второй</translation>
    </message>
    <message>
        <source>Third</source>
        <translation>Третий</translation>
    </message>
</context>
<context>
    <name>NS_SynchroKeyManager::SynchrKeyManager</name>
    <message>
        <source>Synchro key manager</source>
        <translation>Менеджер ключей синхронизации</translation>
    </message>
    <message>
        <source>Label</source>
        <translation>Метка</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Добавить</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Удалить</translation>
    </message>
    <message>
        <source>Delete all</source>
        <translation>Удалить все</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Failed to get synchro key list: %1.</source>
        <translation>Не удалось получить список ключей синхронизации: %1.</translation>
    </message>
    <message>
        <source>Synchro key adding</source>
        <translation>Добавление ключа синхронизации</translation>
    </message>
    <message>
        <source>Synchro key &quot;%1&quot; already exists.</source>
        <translation>Ключ синхронизации «%1» уже существует.</translation>
    </message>
    <message>
        <source>Failed to add synchro key: %1.</source>
        <translation>Не удалось добавить ключ синхронизации: %1.</translation>
    </message>
    <message>
        <source>Failed to delete synchro key: %1.</source>
        <translation>Не удалось удалить ключ синхронизации: %1.</translation>
    </message>
    <message>
        <source>Deletion confirmation</source>
        <translation>Подтверждение удаления</translation>
    </message>
    <message>
        <source>Are you sure you want to delete selected synchro keys?</source>
        <translation>Удалить выбранные ключи синхронизации?</translation>
    </message>
    <message>
        <source>Are you sure you want to delete all synchro keys?</source>
        <translation>Удалить все ключи синхронизации?</translation>
    </message>
    <message>
        <source>Synchro keys on the token</source>
        <translation>Ключи синхронизации в токене</translation>
    </message>
</context>
<context>
    <name>NS_UpdateFirmwareDialog::UpdateFirmwareDialog</name>
    <message>
        <source>Tavrix firmware update wizard</source>
        <translation>Мастер обновления микропрограммы Tavrix</translation>
    </message>
    <message>
        <source>Would you like to cancel?</source>
        <translation>Прервать работу мастера?</translation>
    </message>
</context>
<context>
    <name>NS_UpdateFirmwareDialogPages::ConclusionPage</name>
    <message>
        <source>Conclusion</source>
        <translation>Завершение</translation>
    </message>
</context>
<context>
    <name>NS_UpdateFirmwareDialogPages::ConfirmationPage</name>
    <message>
        <source>Confirmation</source>
        <translation>Подтверждение</translation>
    </message>
    <message>
        <source>SHA-256 of the image file (compare it with the digest published beside the image):</source>
        <translation>SHA-256 файла образа (сравните его с контрольной суммой, опубликованной вместе с образом):</translation>
    </message>
    <message>
        <source>You are about to update Tavrix &quot;%1&quot; firmware. The current firmware version is %2. The new firmware version is %3. If this information is correct, press &quot;%4&quot; button to continue or press &quot;%5&quot; button to define another parameters. To abort this dialog press &quot;%6&quot; button.</source>
        <translation>Будет обновлена микропрограмма Tavrix «%1». Текущая версия микропрограммы — %2. Новая версия микропрограммы — %3. Если всё верно, нажмите кнопку «%4», чтобы продолжить, или кнопку «%5», чтобы задать другие параметры. Чтобы прервать работу мастера, нажмите кнопку «%6».</translation>
    </message>
    <message>
        <source>Next</source>
        <translation>Далее</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Назад</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>SHA-256 digest of the image file</source>
        <translation>Контрольная сумма SHA-256 файла образа</translation>
    </message>
</context>
<context>
    <name>NS_UpdateFirmwareDialogPages::FirmwareSourcePage</name>
    <message>
        <source>Download firmware from local file</source>
        <translation>Загрузить микропрограмму из локального файла</translation>
    </message>
    <message>
        <source>Tavrix firmware source</source>
        <translation>Источник микропрограммы Tavrix</translation>
    </message>
    <message>
        <source>Firmware images for Tavrix come from the supplier of your tokens, together with their SHA-256 digests. Where to get them and how to check an image before it is loaded is described in the section &quot;Firmware updates&quot; of the user manual (Help, Table of Contents).</source>
        <translation>Образы микропрограммы Tavrix вместе с их контрольными суммами SHA-256 предоставляет поставщик ваших токенов. Где их взять и как проверить образ перед загрузкой, описано в разделе «Обновление микропрограммы» руководства пользователя (Справка, Содержание).</translation>
    </message>
    <message>
        <source>Open file</source>
        <translation>Открыть файл</translation>
    </message>
    <message>
        <source>Firmware *.bin (*.bin);;All files (*)</source>
        <translation>Микропрограмма *.bin (*.bin);;Все файлы (*)</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Firmware image file</source>
        <translation>Файл образа микропрограммы</translation>
    </message>
    <message>
        <source>Choose the firmware image file</source>
        <translation>Выбрать файл образа микропрограммы</translation>
    </message>
</context>
<context>
    <name>NS_UpdateFirmwareDialogPages::FirmwareUpdatePage</name>
    <message>
        <source>Tavrix firmware update</source>
        <translation>Обновление микропрограммы Tavrix</translation>
    </message>
</context>
<context>
    <name>NS_UpdateFirmwareDialogPages::IntroPage</name>
    <message>
        <source>Tavrix firmware update wizard</source>
        <translation>Мастер обновления микропрограммы Tavrix</translation>
    </message>
    <message>
        <source>This wizard will help you to update your Tavrix firmware. Click &quot;Next&quot; to continue or &quot;Cancel&quot; to exit the wizard. To run the wizard again click on the &quot;Update firmware&quot; in the main menu of &lt;b&gt;Actions&lt;/b&gt; entry.</source>
        <translation>Этот мастер поможет обновить микропрограмму Tavrix. Нажмите «Далее», чтобы продолжить, или «Отмена», чтобы выйти из мастера. Чтобы снова запустить мастер, выберите «Обновить микропрограмму» в главном меню &lt;b&gt;Действия&lt;/b&gt;.</translation>
    </message>
</context>
<context>
    <name>PINResetDialog</name>
    <message>
        <source>Failed to reset admin PIN: %1.</source>
        <translation>Не удалось сменить PIN-код администратора: %1.</translation>
    </message>
    <message>
        <source>Tavrix firmware or internal error: failed to reset admin PIN: %1.</source>
        <translation>Ошибка прошивки Tavrix или внутренняя ошибка: не удалось сменить PIN-код администратора: %1.</translation>
    </message>
    <message>
        <source>Failed to set alarm PIN: %1.</source>
        <translation>Не удалось установить PIN-код тревоги: %1.</translation>
    </message>
    <message>
        <source>Failed to reset user PIN: %1.</source>
        <translation>Не удалось сменить PIN-код пользователя: %1.</translation>
    </message>
    <message>
        <source>Tavrix firmware or internal error: failed to reset user PIN: %1.</source>
        <translation>Ошибка прошивки Tavrix или внутренняя ошибка: не удалось сменить PIN-код пользователя: %1.</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
</context>
<context>
    <name>PinReader</name>
    <message>
        <source>cannot read the PIN: %1</source>
        <translation>не удалось прочитать PIN-код: %1</translation>
    </message>
    <message>
        <source>no terminal to read the PIN from; pass it with --pin-fd</source>
        <translation>нет терминала для ввода PIN-кода; передайте его через --pin-fd</translation>
    </message>
    <message>
        <source>cannot switch off the terminal echo; pass the PIN with --pin-fd</source>
        <translation>не удалось отключить отображение ввода в терминале; передайте PIN-код через --pin-fd</translation>
    </message>
    <message>
        <source>no PIN given</source>
        <translation>PIN-код не введён</translation>
    </message>
    <message>
        <source>a PIN has %1 to %2 characters; this one was not sent to the token</source>
        <translation>PIN-код содержит от %1 до %2 символов; этот PIN-код не отправлен токену</translation>
    </message>
</context>
<context>
    <name>PrivateDiskManagerDialog</name>
    <message>
        <source>Private disk of the USB flash</source>
        <translation>Закрытый диск флеш-памяти USB</translation>
    </message>
    <message>
        <source>Private disk of the SD card</source>
        <translation>Закрытый диск SD-карты</translation>
    </message>
</context>
<context>
    <name>RandomKeyFileDecryptTransaction</name>
    <message>
        <source>Decrypting file(s) by random key</source>
        <translation>Расшифрование файлов случайным ключом</translation>
    </message>
    <message>
        <source>Start decrypting file(s) by random key</source>
        <translation>Начато расшифрование файлов случайным ключом</translation>
    </message>
</context>
<context>
    <name>RandomKeyFileEncryptTransaction</name>
    <message>
        <source>Encrypting file(s) by random key</source>
        <translation>Шифрование файлов случайным ключом</translation>
    </message>
    <message>
        <source>Start encrypting file(s) by random key</source>
        <translation>Начато шифрование файлов случайным ключом</translation>
    </message>
</context>
<context>
    <name>StorageManagingDialog</name>
    <message>
        <source>Storage managing</source>
        <translation>Управление накопителями</translation>
    </message>
    <message>
        <source>Storage</source>
        <translation>Накопитель</translation>
    </message>
    <message>
        <source>Action</source>
        <translation>Действие</translation>
    </message>
    <message>
        <source>Public disk label</source>
        <translation>Метка открытого диска</translation>
    </message>
    <message>
        <source>Public disk size</source>
        <translation>Размер открытого диска</translation>
    </message>
    <message>
        <source> MB</source>
        <translation> МБ</translation>
    </message>
    <message>
        <source>Private disk label</source>
        <translation>Метка закрытого диска</translation>
    </message>
    <message>
        <source>Private disk size</source>
        <translation>Размер закрытого диска</translation>
    </message>
</context>
<context>
    <name>SynchrKeyFileDecryptTransaction</name>
    <message>
        <source>Decrypting file(s) by synchro key</source>
        <translation>Расшифрование файлов синхроключом</translation>
    </message>
    <message>
        <source>Start decrypting file(s) by synchro key</source>
        <translation>Начато расшифрование файлов синхроключом</translation>
    </message>
</context>
<context>
    <name>SynchrKeyFileEncryptTransaction</name>
    <message>
        <source>Encrypting file(s) by synchro key</source>
        <translation>Шифрование файлов синхроключом</translation>
    </message>
    <message>
        <source>Start encrypting file(s) by synchro key</source>
        <translation>Начато шифрование файлов синхроключом</translation>
    </message>
</context>
<context>
    <name>TokenReport</name>
    <message>
        <source>Tavrix device is connected</source>
        <translation>Устройство Tavrix подключено</translation>
    </message>
    <message>
        <source>Tavrix device is disconnected</source>
        <translation>Устройство Tavrix отключено</translation>
    </message>
    <message>
        <source>No Tavrix token found.
</source>
        <translation>Токены Tavrix не найдены.
</translation>
    </message>
    <message>
        <source>SERIAL</source>
        <translation>СЕРИЙНЫЙ НОМЕР</translation>
    </message>
    <message>
        <source>MODE</source>
        <translation>РЕЖИМ</translation>
    </message>
    <message>
        <source>FIRMWARE</source>
        <translation>МИКРОПРОГРАММА</translation>
    </message>
    <message>
        <source>SLOTS</source>
        <translation>СЛОТЫ</translation>
    </message>
    <message>
        <source>NAME</source>
        <translation>ИМЯ</translation>
    </message>
    <message>
        <source>(%1)</source>
        <translation>(%1)</translation>
    </message>
    <message>
        <source>Token %1
</source>
        <translation>Токен %1
</translation>
    </message>
    <message>
        <source>slots</source>
        <translation>слоты</translation>
    </message>
    <message>
        <source>mode</source>
        <translation>режим</translation>
    </message>
    <message>
        <source>firmware</source>
        <translation>микропрограмма</translation>
    </message>
    <message>
        <source>none installed</source>
        <translation>не установлена</translation>
    </message>
    <message>
        <source>%1 (failed to start)</source>
        <translation>%1 (не запустилась)</translation>
    </message>
    <message>
        <source>firmware version</source>
        <translation>версия микропрограммы</translation>
    </message>
    <message>
        <source>name</source>
        <translation>имя</translation>
    </message>
    <message>
        <source>unavailable: %1</source>
        <translation>недоступно: %1</translation>
    </message>
    <message>
        <source>not set</source>
        <translation>не задано</translation>
    </message>
    <message>
        <source>security</source>
        <translation>безопасность</translation>
    </message>
    <message>
        <source>initialized</source>
        <translation>инициализирован</translation>
    </message>
    <message>
        <source>yes</source>
        <translation>да</translation>
    </message>
    <message>
        <source>no</source>
        <translation>нет</translation>
    </message>
    <message>
        <source>%1 sectors (%2 MiB)</source>
        <translation>%1 секторов (%2 МиБ)</translation>
    </message>
    <message>
        <source>not present</source>
        <translation>отсутствует</translation>
    </message>
    <message>
        <source>not initialized</source>
        <translation>не инициализирован</translation>
    </message>
    <message>
        <source>private disk made with this token&apos;s keys</source>
        <translation>закрытый диск создан ключами этого токена</translation>
    </message>
    <message>
        <source>private disk mounted</source>
        <translation>закрытый диск подключён</translation>
    </message>
    <message>
        <source>newly connected</source>
        <translation>только что подключён</translation>
    </message>
    <message>
        <source>flash name</source>
        <translation>имя флеш-памяти</translation>
    </message>
    <message>
        <source>capacity</source>
        <translation>ёмкость</translation>
    </message>
    <message>
        <source>public disk</source>
        <translation>открытый диск</translation>
    </message>
    <message>
        <source>private disk</source>
        <translation>закрытый диск</translation>
    </message>
    <message>
        <source>user PIN attempts left</source>
        <translation>осталось попыток PIN-кода пользователя</translation>
    </message>
    <message>
        <source>admin PIN attempts left</source>
        <translation>осталось попыток PIN-кода администратора</translation>
    </message>
    <message>
        <source>read-only mode</source>
        <translation>режим только для чтения</translation>
    </message>
    <message>
        <source>%1 (user may switch: %2)</source>
        <translation>%1 (пользователь может переключать: %2)</translation>
    </message>
    <message>
        <source>on</source>
        <translation>вкл.</translation>
    </message>
    <message>
        <source>off</source>
        <translation>выкл.</translation>
    </message>
    <message>
        <source>last disconnection</source>
        <translation>последнее отключение</translation>
    </message>
    <message>
        <source>never</source>
        <translation>никогда</translation>
    </message>
    <message>
        <source>storage</source>
        <translation>накопители</translation>
    </message>
    <message>
        <source>USB flash</source>
        <translation>флеш-память USB</translation>
    </message>
    <message>
        <source>SD card</source>
        <translation>SD-карта</translation>
    </message>
    <message>
        <source>The event log is empty.
</source>
        <translation>Журнал событий пуст.
</translation>
    </message>
    <message>
        <source>SLOT</source>
        <translation>СЛОТ</translation>
    </message>
    <message>
        <source>TIME (UTC)</source>
        <translation>ВРЕМЯ (UTC)</translation>
    </message>
    <message>
        <source>EVENT</source>
        <translation>СОБЫТИЕ</translation>
    </message>
    <message>
        <source>(type %1)</source>
        <translation>(тип %1)</translation>
    </message>
</context>
<context>
    <name>ToolBarExtension</name>
    <message>
        <source>More tools</source>
        <translation>Другие инструменты</translation>
    </message>
</context>
<context>
    <name>TransactionThread</name>
    <message>
        <source>%1: canceled by user</source>
        <translation>%1: отменено пользователем</translation>
    </message>
    <message>
        <source>%1: completed successfully</source>
        <translation>%1: успешно завершено</translation>
    </message>
</context>
<context>
    <name>TransactionWidget</name>
    <message>
        <source>Waiting for execution</source>
        <translation>Ожидание выполнения</translation>
    </message>
    <message>
        <source>Waiting for transaction execution canceled ...</source>
        <translation>Ожидание отмены выполнения операции ...</translation>
    </message>
    <message>
        <source>Canceled by user</source>
        <translation>Отменено пользователем</translation>
    </message>
    <message>
        <source>0 Kb/s</source>
        <translation>0 Кб/с</translation>
    </message>
    <message>
        <source>%1 Kb/s (remaining time: %2)</source>
        <translation>%1 Кб/с (осталось: %2)</translation>
    </message>
    <message>
        <source>%1 s.</source>
        <translation>%1 с.</translation>
    </message>
    <message>
        <source>%1 h. </source>
        <translation>%1 ч. </translation>
    </message>
    <message>
        <source>%1 m. </source>
        <translation>%1 мин. </translation>
    </message>
</context>
<context>
    <name>VirtualKeyboard</name>
    <message>
        <source>Grave accent</source>
        <translation>Обратный апостроф</translation>
    </message>
    <message>
        <source>Minus</source>
        <translation>Минус</translation>
    </message>
    <message>
        <source>Equals</source>
        <translation>Равно</translation>
    </message>
    <message>
        <source>Bksp</source>
        <translation>Забой</translation>
    </message>
    <message>
        <source>Backspace</source>
        <translation>Забой</translation>
    </message>
    <message>
        <source>Tab</source>
        <translation>Таб</translation>
    </message>
    <message>
        <source>Left bracket</source>
        <translation>Левая квадратная скобка</translation>
    </message>
    <message>
        <source>Right bracket</source>
        <translation>Правая квадратная скобка</translation>
    </message>
    <message>
        <source>Slash</source>
        <translation>Косая черта</translation>
    </message>
    <message>
        <source>Clr</source>
        <translation>Сброс</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Очистить</translation>
    </message>
    <message>
        <source>Caps</source>
        <translation>Регистр</translation>
    </message>
    <message>
        <source>Caps Lock</source>
        <translation>Фиксация регистра</translation>
    </message>
    <message>
        <source>Semicolon</source>
        <translation>Точка с запятой</translation>
    </message>
    <message>
        <source>Enter</source>
        <translation>Ввод</translation>
    </message>
    <message>
        <source>Left Shift</source>
        <translation>Левый Шифт</translation>
    </message>
    <message>
        <source>Comma</source>
        <translation>Запятая</translation>
    </message>
    <message>
        <source>Period</source>
        <translation>Точка</translation>
    </message>
    <message>
        <source>Right Shift</source>
        <translation>Правый Шифт</translation>
    </message>
    <message>
        <source>%1 %2</source>
        <translation>%1 %2</translation>
    </message>
    <message>
        <source>Shift</source>
        <translation>Шифт</translation>
    </message>
    <message>
        <source>Letters are upper case</source>
        <translation>Заглавные буквы</translation>
    </message>
    <message>
        <source>Letters are lower case</source>
        <translation>Строчные буквы</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Critical error</source>
        <translation>Критическая ошибка</translation>
    </message>
    <message>
        <source>Failed to initialize protocol lib, error: %1</source>
        <translation>Не удалось инициализировать библиотеку протокола, ошибка: %1</translation>
    </message>
    <message>
        <source>Tavrix manager</source>
        <translation>Tavrix manager</translation>
    </message>
    <message>
        <source>System tray not found on this system.</source>
        <translation>В этой системе не найден системный лоток.</translation>
    </message>
</context>
<context>
    <name>tavrixctl</name>
    <message>
        <source>failed to get device info of slot %1, error: %2</source>
        <translation>не удалось получить сведения об устройстве в слоте %1, ошибка: %2</translation>
    </message>
    <message>
        <source>no Tavrix token found</source>
        <translation>токены Tavrix не найдены</translation>
    </message>
    <message>
        <source>several tokens are attached; choose one with --serial</source>
        <translation>подключено несколько токенов; выберите один с помощью --serial</translation>
    </message>
    <message>
        <source>token %1 is in %2 mode; its event log can be read in firmware mode only</source>
        <translation>токен %1 находится в режиме %2; журнал событий можно прочитать только в режиме микропрограммы</translation>
    </message>
    <message>
        <source>Administrator PIN for %1: </source>
        <translation>PIN-код администратора для %1: </translation>
    </message>
    <message>
        <source>failed to get power event list, error: %1</source>
        <translation>не удалось получить журнал событий питания, ошибка: %1</translation>
    </message>
    <message>
        <source>%1 slot %2: ok (%3 ms)
</source>
        <translation>%1 слот %2: готов (%3 мс)
</translation>
    </message>
    <message>
        <source>%1 slot %2: %3
</source>
        <translation>%1 слот %2: %3
</translation>
    </message>
    <message>
        <source>Try &apos;tavrixctl --help&apos;.
</source>
        <translation>Справка: «tavrixctl --help».
</translation>
    </message>
    <message>
        <source>Failed to initialize protocol lib, error: %1</source>
        <translation>Не удалось инициализировать библиотеку протокола, ошибка: %1</translation>
    </message>
    <message>
        <source>no token with serial %1</source>
        <translation>нет токена с серийным номером %1</translation>
    </message>
    <message>
        <source>the token is no longer attached</source>
        <translation>токен больше не подключён</translation>
    </message>
    <message>
        <source>the token did not answer in time</source>
        <translation>токен не ответил вовремя</translation>
    </message>
    <message>
        <source>the link to the token failed</source>
        <translation>связь с токеном нарушена</translation>
    </message>
    <message>
        <source>wrong user PIN</source>
        <translation>неверный PIN-код пользователя</translation>
    </message>
    <message>
        <source>wrong administrator PIN</source>
        <translation>неверный PIN-код администратора</translation>
    </message>
    <message>
        <source>the user PIN is blocked</source>
        <translation>PIN-код пользователя заблокирован</translation>
    </message>
    <message>
        <source>the administrator PIN is blocked; only initializing the token again recovers it</source>
        <translation>PIN-код администратора заблокирован; восстановить его можно только повторной инициализацией токена</translation>
    </message>
    <message>
        <source>the token is not initialized</source>
        <translation>токен не инициализирован</translation>
    </message>
    <message>
        <source>the token lost the thread of the command; try again</source>
        <translation>токен потерял последовательность команды; повторите попытку</translation>
    </message>
    <message>
        <source>the token is busy; try again</source>
        <translation>токен занят; повторите попытку</translation>
    </message>
    <message>
        <source>failed to get the name of token %1, error: %2</source>
        <translation>не удалось получить имя токена %1, ошибка: %2</translation>
    </message>
    <message>
        <source>Administrator PIN for &quot;%1&quot; (%2): </source>
        <translation>PIN-код администратора для «%1» (%2): </translation>
    </message>
    <message>
        <source>wrong administrator PIN, 1 attempt left</source>
        <translation>неверный PIN-код администратора, осталось попыток: 1</translation>
    </message>
    <message>
        <source>wrong administrator PIN, %1 attempts left</source>
        <translation>неверный PIN-код администратора, осталось попыток: %1</translation>
    </message>
    <message>
        <source>(unknown token)</source>
        <translation>(неизвестный токен)</translation>
    </message>
    <message>
        <source>a Tavrix token was found at %1, but this user may not open it: the udev rule %2 is missing or was not applied yet; install it and run: %3</source>
        <translation>токен Tavrix найден на %1, но этому пользователю не разрешено его открыть: правило udev %2 отсутствует или ещё не применено; установите его и выполните: %3</translation>
    </message>
    <message>
        <source>token %1 is in %2 mode; it encrypts and decrypts in firmware mode only</source>
        <translation>токен %1 в режиме %2; шифровать и расшифровывать он может только в режиме микропрограммы</translation>
    </message>
    <message>
        <source>User PIN for %1: </source>
        <translation>PIN-код пользователя для %1: </translation>
    </message>
    <message>
        <source>User PIN for &quot;%1&quot; (%2): </source>
        <translation>PIN-код пользователя для «%1» (%2): </translation>
    </message>
    <message>
        <source>wrong user PIN, 1 attempt left</source>
        <translation>неверный PIN-код пользователя, осталась 1 попытка</translation>
    </message>
    <message>
        <source>wrong user PIN, %1 attempts left</source>
        <translation>неверный PIN-код пользователя, осталось попыток: %1</translation>
    </message>
    <message>
        <source>failed to check the user PIN, error: %1</source>
        <translation>не удалось проверить PIN-код пользователя, ошибка: %1</translation>
    </message>
    <message>
        <source>token %1 is in %2 mode; its password store can be read in firmware mode only</source>
        <translation>токен %1 в режиме %2; его хранилище паролей можно прочитать только в режиме микропрограммы</translation>
    </message>
    <message>
        <source>failed to read the password store, error: %1</source>
        <translation>не удалось прочитать хранилище паролей, ошибка: %1</translation>
    </message>
</context>
</TS>
