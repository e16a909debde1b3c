<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="ru_RU">
<context>
    <name>Commands</name>
    <message>
        <source>Ошибка контрольной суммы</source>
        <translation>Checksum error</translation>
    </message>
    <message>
        <source>Устройств занято другим процессом</source>
        <translation>Device busy with another process</translation>
    </message>
    <message>
        <source>Неизвестная ошибка!</source>
        <translation>Unknown error!</translation>
    </message>
    <message>
        <source>Неожиданная команда!</source>
        <translation>Unexpected command!</translation>
    </message>
    <message>
        <source>Ну очень неизвестная ошибка с кодом %1</source>
        <translation>A really unknown error with code %1</translation>
    </message>
</context>
<context>
    <name>EConvertError</name>
    <message>
        <source>&apos;%1&apos; не является допустимым числом звонков (от 0 до 255)</source>
        <translation>&apos;%1&apos; is not a valid ring count (0 to 255)</translation>
    </message>
</context>
<context>
    <name>MessageConversion</name>
    <message>
        <source>Файл «%1» не найден!</source>
        <translation>File “%1” not found!</translation>
    </message>
    <message>
        <source>Файл «%1» занят другим приложением!</source>
        <translation>File “%1” is held by another application!</translation>
    </message>
    <message>
        <source>Файл «%1» не удалось открыть!</source>
        <translation>File “%1” could not be opened!</translation>
    </message>
    <message>
        <source>Сообщение из файла «%1» длится %2 с, а на FLASH помещается %3 с!</source>
        <translation>The message from file “%1” lasts %2 s, but the FLASH holds %3 s!</translation>
    </message>
    <message>
        <source>Сообщение из файла «%1» длиннее %2 с, помещающихся на FLASH!</source>
        <translation>The message from file “%1” is longer than the %2 s the FLASH holds!</translation>
    </message>
    <message>
        <source>Файл «%1» поврежден или не является звукозаписью!</source>
        <translation>File “%1” is damaged or is not a sound recording!</translation>
    </message>
    <message>
        <source>В файле «%1» нет звука!</source>
        <translation>File “%1” holds no sound!</translation>
    </message>
    <message>
        <source>Ошибка чтения файла «%1»: файл поврежден или изменился во время чтения!</source>
        <translation>Error reading file “%1”: the file is damaged or changed while it was read!</translation>
    </message>
    <message>
        <source>Не удалось записать файл «%1»!</source>
        <translation>File “%1” could not be written!</translation>
    </message>
    <message>
        <source>PCM %1 бит со знаком</source>
        <translation>signed %1-bit PCM</translation>
    </message>
    <message>
        <source>PCM %1 бит без знака</source>
        <translation>unsigned %1-bit PCM</translation>
    </message>
    <message>
        <source>%1 бит с плавающей точкой</source>
        <translation>%1-bit float</translation>
    </message>
    <message>
        <source>%1 бит</source>
        <translation>%1-bit</translation>
    </message>
    <message>
        <source>контейнер 0x%1</source>
        <translation>container 0x%1</translation>
    </message>
    <message>
        <source>кодировка 0x%1</source>
        <translation>encoding 0x%1</translation>
    </message>
    <message>
        <source>%1 Гц</source>
        <translation>%1 Hz</translation>
    </message>
    <message>
        <source>моно</source>
        <translation>mono</translation>
    </message>
    <message>
        <source>стерео</source>
        <translation>stereo</translation>
    </message>
    <message>
        <source>каналов: %1</source>
        <translation>%1 channels</translation>
    </message>
    <message>
        <source>%1 (формат устройства)</source>
        <translation>%1 (the device&apos;s format)</translation>
    </message>
    <message>
        <source>Файл «%1» поврежден: %2!</source>
        <translation>File “%1” is damaged: %2!</translation>
    </message>
    <message>
        <source>Не хватает памяти, чтобы преобразовать файл «%1»!</source>
        <translation>Not enough memory to convert file “%1”!</translation>
    </message>
    <message>
        <source>в заголовке %1 с, а в файле только %2 с</source>
        <translation>the header says %1 s, the file holds %2 s</translation>
    </message>
    <message>
        <source>в заголовке %1 с, больше, чем может уместиться в файле</source>
        <translation>the header says %1 s, more than the file can hold</translation>
    </message>
    <message>
        <source>звук поврежден после %1 с</source>
        <translation>the sound is damaged after %1 s</translation>
    </message>
    <message>
        <source>Запись в файле «%1» слишком тихая (%2 LUFS): ее пришлось бы усилить на %3 дБ, и вместе с речью был бы слышен шум. Запишите громче!</source>
        <translation>The recording in “%1” is too quiet (%2 LUFS): it would need %3 dB of gain, and its noise would be heard with the speech. Record it louder!</translation>
    </message>
</context>
<context>
    <name>MessageFileCheck</name>
    <message>
        <source>Файл для загрузки не найден</source>
        <translation>File to upload not found</translation>
    </message>
    <message>
        <source>Ошибка доступа к файлу - файл занят другим приложением!</source>
        <translation>File access error - the file is held by another application!</translation>
    </message>
    <message>
        <source>Ошибка доступа к файлу - файл занят!</source>
        <translation>File access error - the file is busy!</translation>
    </message>
</context>
<context>
    <name>SpeechSynthesis</name>
    <message>
        <source>Текст сообщения пуст!</source>
        <translation>The message&apos;s text is empty!</translation>
    </message>
    <message>
        <source>Текст длиннее %1 знаков: столько не поместится на FLASH!</source>
        <translation>The text is longer than %1 characters: that much does not fit on the FLASH!</translation>
    </message>
    <message>
        <source>Голос «%1» не может прочесть буквы «%2»!</source>
        <translation>The “%1” voice cannot read the letters “%2”!</translation>
    </message>
    <message>
        <source>В тексте нет ничего, что голос мог бы произнести!</source>
        <translation>The text holds nothing the voice could say!</translation>
    </message>
    <message>
        <source>Текст звучит %1 с, а на FLASH помещается %2 с!</source>
        <translation>The text takes %1 s to say, and the FLASH holds %2 s!</translation>
    </message>
    <message>
        <source>Текст звучит около %1 с, а на FLASH помещается %2 с!</source>
        <translation>The text takes about %1 s to say, and the FLASH holds %2 s!</translation>
    </message>
    <message>
        <source>Синтезатор речи eSpeak NG или его голос «%1» не установлен!</source>
        <translation>The eSpeak NG speech synthesiser or its “%1” voice is not installed!</translation>
    </message>
</context>
<context>
    <name>TAnsFieldRule</name>
    <message>
        <source>Период &quot;ЗАНЯТО&quot; указан не верно!</source>
        <translation>The &quot;BUSY&quot; period is incorrect!</translation>
    </message>
    <message>
        <source>Количество &quot;ЗАНЯТО&quot; для распознавания указано не верно!</source>
        <translation>The number of &quot;BUSY&quot; signals for recognition is incorrect!</translation>
    </message>
    <message>
        <source>Количество &quot;ЗАНЯТО&quot; для распознавания выходит за педелы допустимых значений!</source>
        <translation>The number of &quot;BUSY&quot; signals for recognition is outside the allowed values!</translation>
    </message>
    <message>
        <source>Длительность периода &quot;ЗАНЯТО&quot; выходит за пределы допустимых значений!</source>
        <translation>The length of the &quot;BUSY&quot; period is outside the allowed values!</translation>
    </message>
    <message>
        <source>Период &quot;ЗАНЯТО&quot; минимальный указан не верно!</source>
        <translation>The minimum &quot;BUSY&quot; period is incorrect!</translation>
    </message>
    <message>
        <source>Период &quot;ЗАНЯТО&quot; максимальный указан не верно!</source>
        <translation>The maximum &quot;BUSY&quot; period is incorrect!</translation>
    </message>
    <message>
        <source>Минимальное окно для 425Гц указано не верно!</source>
        <translation>The minimum window for 425 Hz is incorrect!</translation>
    </message>
    <message>
        <source>Максимальное окно для 425Гц указано не верно!</source>
        <translation>The maximum window for 425 Hz is incorrect!</translation>
    </message>
    <message>
        <source>Длительность тишины указана не верно!</source>
        <translation>The silence length is incorrect!</translation>
    </message>
    <message>
        <source>Минимальная пауза тишины указана не верно!</source>
        <translation>The minimum silence pause is incorrect!</translation>
    </message>
    <message>
        <source>Количество ошибок в &quot;ЗАНЯТО&quot; указано не верно!</source>
        <translation>The number of errors in &quot;BUSY&quot; is incorrect!</translation>
    </message>
    <message>
        <source>Количество ошибок тишины указано не верно!</source>
        <translation>The number of silence errors is incorrect!</translation>
    </message>
    <message>
        <source>Период &quot;ВЫЗОВ&quot; указан не верно!</source>
        <translation>The &quot;RING&quot; period is incorrect!</translation>
    </message>
</context>
<context>
    <name>TAnsSettings</name>
    <message>
        <source>%1 Мб</source>
        <translation>%1 MB</translation>
    </message>
</context>
<context>
    <name>TChannelExchange</name>
    <message>
        <source>Не верно приняты настройки каналов!</source>
        <translation>Channel settings received incorrectly!</translation>
    </message>
    <message>
        <source>Получены настройки канала %1</source>
        <translation>Settings of channel %1 read</translation>
    </message>
    <message>
        <source>Записаны настройки канала %1</source>
        <translation>Settings of channel %1 applied</translation>
    </message>
    <message>
        <source>Получили не верный номер канала при его сбросе</source>
        <translation>Got a wrong channel number on its reset</translation>
    </message>
    <message>
        <source>Сброшен канал %1</source>
        <translation>Channel %1 reset</translation>
    </message>
    <message>
        <source>Получили не верный номер канала при установке значений по умолчанию</source>
        <translation>Got a wrong channel number on setting the default values</translation>
    </message>
    <message>
        <source>Осуществлен возврат к установкам по умолчанию</source>
        <translation>Returned to the default settings</translation>
    </message>
</context>
<context>
    <name>TChannelPage</name>
    <message>
        <source>сигналов</source>
        <translation>rings</translation>
    </message>
    <message>
        <source>Выводить звуковое сообщение</source>
        <translation>Play the voice message</translation>
    </message>
    <message>
        <source>Сигнал &quot;ВЫЗОВ&quot; на аппарат:</source>
        <translation>&quot;RING&quot; signal to the telephone set:</translation>
    </message>
    <message>
        <source>до автоподнятия</source>
        <translation>before auto pick-up</translation>
    </message>
    <message>
        <source>во время вывода сообщения</source>
        <translation>while the message plays</translation>
    </message>
    <message>
        <source>после вывода сообщения</source>
        <translation>after the message</translation>
    </message>
    <message>
        <source>После вывода сообщения:</source>
        <translation>After the message:</translation>
    </message>
    <message>
        <source>ждать сигнала &quot;ЗАНЯТО&quot;</source>
        <translation>wait for the &quot;BUSY&quot; signal</translation>
    </message>
    <message>
        <source>класть трубку</source>
        <translation>hang up</translation>
    </message>
    <message>
        <source>ждать               секунд и класть трубку</source>
        <translation>wait for              seconds and hang up</translation>
    </message>
    <message>
        <source>Автоподнятие после</source>
        <translation>Auto pick-up after</translation>
    </message>
</context>
<context>
    <name>TDevice</name>
    <message>
        <source>Нет ответа от устройства</source>
        <translation>No answer from the device</translation>
    </message>
</context>
<context>
    <name>TForm2</name>
    <message>
        <source>О программе</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Версия программы:                      v%1</source>
        <translation>Program version:                      v%1</translation>
    </message>
    <message>
        <source>Сайт производителя</source>
        <translation>Maker&apos;s web site</translation>
    </message>
    <message>
        <source>Информация об устройстве</source>
        <translation>Device information</translation>
    </message>
    <message>
        <source>&amp;Закрыть</source>
        <translation>&amp;Close</translation>
    </message>
</context>
<context>
    <name>TForm3</name>
    <message>
        <source>Дополнительные параметры</source>
        <translation>Additional parameters</translation>
    </message>
    <message>
        <source>Количество &quot;ЗАНЯТО&quot; для распознавания</source>
        <translation>Number of &quot;BUSY&quot; signals for recognition</translation>
    </message>
    <message>
        <source>Период &quot;ЗАНЯТО&quot;, не более (сек.)</source>
        <translation>&quot;BUSY&quot; period, at most (s)</translation>
    </message>
    <message>
        <source>Период &quot;ЗАНЯТО&quot;</source>
        <translation>&quot;BUSY&quot; period</translation>
    </message>
    <message>
        <source> минимальный (125 мкс.)</source>
        <translation> minimum (125 µs)</translation>
    </message>
    <message>
        <source> максимальный (125 мкс)</source>
        <translation> maximum (125 µs)</translation>
    </message>
    <message>
        <source>Окно для 425 Гц (125 мкс.)</source>
        <translation>Window for 425 Hz (125 µs)</translation>
    </message>
    <message>
        <source>  минимально</source>
        <translation>  minimum</translation>
    </message>
    <message>
        <source>  максимально</source>
        <translation>  maximum</translation>
    </message>
    <message>
        <source>  Длительность тишины (с)</source>
        <translation>  Silence length (s)</translation>
    </message>
    <message>
        <source>  Мин. пауза тишины (125 мкс.)</source>
        <translation>  Min. silence pause (125 µs)</translation>
    </message>
    <message>
        <source>Доп. кол-во ошибок</source>
        <translation>Additional errors allowed</translation>
    </message>
    <message>
        <source>  в &quot;ЗАНЯТО&quot;</source>
        <translation>  in &quot;BUSY&quot;</translation>
    </message>
    <message>
        <source>  тишины</source>
        <translation>  in silence</translation>
    </message>
    <message>
        <source>Мин. пауза тишины в &quot;ЗАНЯТО&quot;</source>
        <translation>Min. silence pause in &quot;BUSY&quot;</translation>
    </message>
    <message>
        <source>Период &quot;ВЫЗОВ&quot; (сек.), не более</source>
        <translation>&quot;RING&quot; period (s), at most</translation>
    </message>
    <message>
        <source>Пауза перед выводом сообщения</source>
        <translation>Pause before the message</translation>
    </message>
    <message>
        <source>Распознавать &quot;ЗАНЯТО&quot; при</source>
        <translation>Recognise &quot;BUSY&quot; during</translation>
    </message>
    <message>
        <source>выводе сообщения</source>
        <translation>message playback</translation>
    </message>
    <message>
        <source>ожидании</source>
        <translation>waiting</translation>
    </message>
    <message>
        <source>Канал %1</source>
        <translation>Channel %1</translation>
    </message>
    <message>
        <source>Обновить</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>Записать</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>Записать и закрыть</source>
        <translation>Apply and close</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>TIdentification</name>
    <message>
        <source>128кб</source>
        <translation>128 KB</translation>
    </message>
    <message>
        <source>512кб</source>
        <translation>512 KB</translation>
    </message>
    <message>
        <source>1Мб</source>
        <translation>1 MB</translation>
    </message>
    <message>
        <source>4Мб</source>
        <translation>4 MB</translation>
    </message>
    <message>
        <source>Неизвестная версия прошивки</source>
        <translation>Unknown firmware version</translation>
    </message>
    <message>
        <source>Получили неверный индекс памяти</source>
        <translation>Got a wrong memory index</translation>
    </message>
</context>
<context>
    <name>TLink</name>
    <message>
        <source>Невозможно отправить данные т.к. порт закрыт</source>
        <translation>Cannot send data because the port is closed</translation>
    </message>
</context>
<context>
    <name>TLogView</name>
    <message>
        <source>Копировать</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>Выделить всё</source>
        <translation>Select all</translation>
    </message>
</context>
<context>
    <name>TMainForm</name>
    <message>
        <source>Канал %1</source>
        <translation>Channel %1</translation>
    </message>
    <message>
        <source>Будет произведен сброс всех каналов. Подтвердите действие</source>
        <translation>All channels will be reset. Confirm the action</translation>
    </message>
    <message>
        <source>Будет произведен сброс всех настроек устройства. Подтвердите действие<byte value="xd"/>Сообщение потребуется перезаписать!</source>
        <translation>All settings of the device will be reset. Confirm the action<byte value="xd"/>The message will have to be written again!</translation>
    </message>
    <message>
        <source>Звуковые файлы (*.wav *.flac *.ogg *.oga *.opus *.mp3 *.aif *.aiff *.au *.caf);;WAV-Файлы (*.wav);;Все файлы (*.*)</source>
        <translation>Sound files (*.wav *.flac *.ogg *.oga *.opus *.mp3 *.aif *.aiff *.au *.caf);;WAV files (*.wav);;All files (*.*)</translation>
    </message>
    <message>
        <source>Не найдено сохраненных настроек</source>
        <translation>No settings saved in the store</translation>
    </message>
    <message>
        <source>%1 (системная консоль)</source>
        <translation>%1 (system console)</translation>
    </message>
    <message>
        <source>Данные устройства, связь с которым потеряна</source>
        <translation>Data of the device whose connection was lost</translation>
    </message>
    <message>
        <source>Нет подключения к устройству! Нажмите кнопку &quot;Обновить&quot; для подключения к устройству</source>
        <translation>No connection to the device! Press the &quot;Refresh&quot; button to connect to the device</translation>
    </message>
    <message>
        <source>Необходимо указать файл для загрузки!</source>
        <translation>A file to upload must be chosen!</translation>
    </message>
    <message>
        <source>Выбранный файл не существует!</source>
        <translation>The chosen file does not exist!</translation>
    </message>
    <message>
        <source>Начата загрузка сообщения</source>
        <translation>Writing the message to the device</translation>
    </message>
    <message>
        <source>Отладка</source>
        <translation>Debugging</translation>
    </message>
    <message>
        <source>Управление каналами</source>
        <translation>Channel control</translation>
    </message>
    <message>
        <source>Применить</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>Считать</source>
        <translation>Read</translation>
    </message>
    <message>
        <source>Информация об устройстве</source>
        <translation>Device information</translation>
    </message>
    <message>
        <source>Серийный номер</source>
        <translation>Serial number</translation>
    </message>
    <message>
        <source>Версия прошивки</source>
        <translation>Firmware version</translation>
    </message>
    <message>
        <source>Размер памяти</source>
        <translation>Memory size</translation>
    </message>
    <message>
        <source>Информация о сообщении</source>
        <translation>Message information</translation>
    </message>
    <message>
        <source>Доступно на FLASH</source>
        <translation>Available in FLASH</translation>
    </message>
    <message>
        <source>Длина сообщения</source>
        <translation>Message length</translation>
    </message>
    <message>
        <source>Обновить</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>Звуковое сообщение</source>
        <translation>Voice message</translation>
    </message>
    <message>
        <source>Обзор</source>
        <translation>Browse…</translation>
    </message>
    <message>
        <source>Записать звуковое сообщение в память устройства</source>
        <translation>Write the voice message to the device</translation>
    </message>
    <message>
        <source>Очистить</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>Текущее состояние:</source>
        <translation>Current state:</translation>
    </message>
    <message>
        <source>Все каналы</source>
        <translation>All channels</translation>
    </message>
    <message>
        <source>Административные функции</source>
        <translation>Administrative functions</translation>
    </message>
    <message>
        <source>Приложение уже запущено!</source>
        <translation>The application is already running!</translation>
    </message>
    <message>
        <source>Устройство ещё не сообщило это значение</source>
        <translation>The device has not reported this value yet</translation>
    </message>
    <message>
        <source>Идёт запись сообщения в устройство. Если закрыть окно сейчас, в устройстве останется неполное сообщение.<byte value="xd"/>Закрыть окно и прервать запись?</source>
        <translation>The voice message is being written to the device. If the window closes now, the device will keep an incomplete message.<byte value="xd"/>Close the window and stop writing?</translation>
    </message>
    <message>
        <source>Остановить</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>&amp;Файл</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>В&amp;ыход</source>
        <translation>E&amp;xit</translation>
    </message>
    <message>
        <source>&amp;Устройство</source>
        <translation>&amp;Device</translation>
    </message>
    <message>
        <source>&amp;Сброс состояния канала</source>
        <translation>&amp;Reset channel state</translation>
    </message>
    <message>
        <source>&amp;Возврат к заводским установкам</source>
        <translation>Return to &amp;factory settings</translation>
    </message>
    <message>
        <source>&amp;Дополнительные параметры</source>
        <translation>&amp;Additional parameters…</translation>
    </message>
    <message>
        <source>&amp;Сервис</source>
        <translation>&amp;Tools</translation>
    </message>
    <message>
        <source>&amp;Сохранить настройки каналов</source>
        <translation>&amp;Save channel settings</translation>
    </message>
    <message>
        <source>&amp;Загрузить настройки каналов</source>
        <translation>&amp;Load channel settings</translation>
    </message>
    <message>
        <source>С&amp;охранить доп. параметры</source>
        <translation>Save additional para&amp;meters</translation>
    </message>
    <message>
        <source>З&amp;агрузить доп. параметры</source>
        <translation>Load additional &amp;parameters</translation>
    </message>
    <message>
        <source>О &amp;программе</source>
        <translation>&amp;About Quillon…</translation>
    </message>
    <message>
        <source>&amp;Порт</source>
        <translation>&amp;Port</translation>
    </message>
    <message>
        <source>П&amp;ереподключаться автоматически</source>
        <translation>&amp;Reconnect automatically</translation>
    </message>
    <message>
        <source>Сообщение не записано: файл поврежден</source>
        <translation>Message not written: the file is damaged</translation>
    </message>
    <message>
        <source>Профили устройства (*.json);;Все файлы (*)</source>
        <translation>Device profiles (*.json);;All files (*)</translation>
    </message>
    <message>
        <source>&amp;Сохранить профиль устройства…</source>
        <translation>&amp;Save device profile…</translation>
    </message>
    <message>
        <source>&amp;Загрузить профиль устройства…</source>
        <translation>&amp;Load device profile…</translation>
    </message>
    <message>
        <source>Профиль устройства не загружен</source>
        <translation>Device profile not loaded</translation>
    </message>
    <message>
        <source>Профиль устройства не загружен, в устройство ничего не записано.
%1</source>
        <translation>Device profile not loaded; nothing was written to the device.
%1</translation>
    </message>
    <message>
        <source>устройство ответило ошибкой %1</source>
        <translation>the device answered with error %1</translation>
    </message>
    <message>
        <source>устройство не ответило</source>
        <translation>the device did not answer</translation>
    </message>
    <message>
        <source>ответ устройства не прочитан</source>
        <translation>the device&apos;s answer could not be read</translation>
    </message>
    <message>
        <source>прервано другой командой</source>
        <translation>interrupted by another command</translation>
    </message>
    <message>
        <source>связь с устройством потеряна</source>
        <translation>the connection to the device was lost</translation>
    </message>
    <message>
        <source>команда не выполнена</source>
        <translation>the command was not carried out</translation>
    </message>
    <message>
        <source>ничего</source>
        <translation>nothing</translation>
    </message>
    <message>
        <source>Профиль устройства не сохранён: настройки устройства не считаны (%1).</source>
        <translation>Device profile not saved: the device&apos;s settings were not read (%1).</translation>
    </message>
    <message>
        <source>Профиль устройства не загружен, в устройство ничего не записано: настройки устройства не считаны (%1).</source>
        <translation>Device profile not loaded; nothing was written to the device: the device&apos;s settings were not read (%1).</translation>
    </message>
    <message>
        <source>Запись профиля прервана: %1.
%2</source>
        <translation>Writing the profile stopped: %1.
%2</translation>
    </message>
    <message>
        <source>Профиль записан, но настройки устройства не считаны для проверки (%1).
%2</source>
        <translation>The profile was written, but the device&apos;s settings could not be read back to check it (%1).
%2</translation>
    </message>
    <message>
        <source>Профиль устройства не сохранён: настройки канала %1 не считаны.</source>
        <translation>Device profile not saved: the settings of channel %1 were not read.</translation>
    </message>
    <message>
        <source>Профиль устройства не сохранён: %1</source>
        <translation>Device profile not saved: %1</translation>
    </message>
    <message>
        <source>Профиль устройства сохранён: %1</source>
        <translation>Device profile saved: %1</translation>
    </message>
    <message>
        <source>%1 не подходит для записи в устройство</source>
        <translation>%1 cannot be written to the device</translation>
    </message>
    <message>
        <source>Загрузка профиля отменена: в устройство ничего не записано</source>
        <translation>Profile load cancelled: nothing was written to the device</translation>
    </message>
    <message>
        <source>Устройство совпадает с профилем: ничего не записано</source>
        <translation>The device matches the profile: nothing was written</translation>
    </message>
    <message>
        <source>Запись профиля прервана: настройки канала %1 не считаны.
%2</source>
        <translation>Writing the profile stopped: the settings of channel %1 were not read.
%2</translation>
    </message>
    <message>
        <source>Профиль записан: устройство совпадает с профилем</source>
        <translation>Profile written: the device matches the profile</translation>
    </message>
    <message>
        <source>%1: на устройстве %2, в профиле %3</source>
        <translation>%1: on the device %2, in the profile %3</translation>
    </message>
    <message>
        <source>Профиль записан, но устройство всё ещё отличается от него:
%1</source>
        <translation>The profile was written, but the device still differs from it:
%1</translation>
    </message>
    <message>
        <source>Записано: %1.
Не записано: %2.</source>
        <translation>Written: %1.
Not written: %2.</translation>
    </message>
    <message>
        <source>файл «%1» не тот, с которым снят профиль (другая длина или SHA-256), или не читается</source>
        <translation>the file “%1” is not the one the profile was taken with (another length or SHA-256), or cannot be read</translation>
    </message>
    <message>
        <source>файл «%1» не найден рядом с профилем</source>
        <translation>the file “%1” was not found beside the profile</translation>
    </message>
    <message>
        <source>Связь с устройством потеряна: порт %1 закрыт. Ждём его возвращения</source>
        <translation>Connection to the device lost: port %1 closed. Waiting for it to come back</translation>
    </message>
    <message>
        <source>Связь с устройством потеряна: порт %1 закрыт</source>
        <translation>Connection to the device lost: port %1 closed</translation>
    </message>
    <message>
        <source>Порт %1 снова доступен: переподключаемся</source>
        <translation>Port %1 is available again: reconnecting</translation>
    </message>
    <message>
        <source>%1, %2 из %3</source>
        <translation>%1, %2 of %3</translation>
    </message>
    <message>
        <source>&amp;Сетевой порт…</source>
        <translation>&amp;Network port…</translation>
    </message>
    <message>
        <source>Нет связи с сетевым портом %1: %2</source>
        <translation>No connection to the network port %1: %2</translation>
    </message>
    <message>
        <source>Сообщение не записано</source>
        <translation>Message not written</translation>
    </message>
    <message>
        <source>текст</source>
        <translation>text</translation>
    </message>
    <message>
        <source>Текст, прочитанный синтезатором речи, преобразован в формат устройства.</source>
        <translation>The text, read by the speech synthesiser, has been converted to the device’s format.</translation>
    </message>
    <message>
        <source>синтезатор речи, голос «%1», %2 слов в минуту</source>
        <translation>speech synthesiser, voice “%1”, %2 words a minute</translation>
    </message>
    <message>
        <source>запись с микрофона</source>
        <translation>microphone recording</translation>
    </message>
    <message>
        <source>Не удалось записать файл %1: %2</source>
        <translation>File %1 could not be written: %2</translation>
    </message>
    <message>
        <source>Запись с микрофона (%1 с) преобразована в формат устройства.</source>
        <translation>The microphone recording (%1 s) has been converted to the device’s format.</translation>
    </message>
    <message>
        <source>Записать сообщение с микрофона</source>
        <translation>Record the message from the microphone</translation>
    </message>
    <message>
        <source>Текст…</source>
        <translation>Text…</translation>
    </message>
    <message>
        <source>Сообщение из набранного текста, прочитанного синтезатором речи</source>
        <translation>A message from typed text, read by the speech synthesiser</translation>
    </message>
    <message>
        <source>Записать…</source>
        <translation>Record…</translation>
    </message>
    <message>
        <source>Каналы записи «%1» гасят друг друга: взят только канал %2</source>
        <translation>The channels of “%1” cancel each other: only channel %2 is used</translation>
    </message>
</context>
<context>
    <name>TMessageForm</name>
    <message>
        <source>&amp;Да</source>
        <translation>&amp;Yes</translation>
    </message>
    <message>
        <source>&amp;Нет</source>
        <translation>&amp;No</translation>
    </message>
    <message>
        <source>&amp;ОК</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>О&amp;тмена</source>
        <translation>&amp;Cancel</translation>
    </message>
    <message>
        <source>П&amp;рервать</source>
        <translation>&amp;Abort</translation>
    </message>
    <message>
        <source>По&amp;вторить</source>
        <translation>&amp;Retry</translation>
    </message>
    <message>
        <source>&amp;Пропустить</source>
        <translation>&amp;Skip</translation>
    </message>
    <message>
        <source>&amp;Все</source>
        <translation>A&amp;ll</translation>
    </message>
    <message>
        <source>Н&amp;ет для всех</source>
        <translation>No &amp;to all</translation>
    </message>
    <message>
        <source>Д&amp;а для всех</source>
        <translation>Y&amp;es to all</translation>
    </message>
    <message>
        <source>По&amp;мощь</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>Внимание</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>Ошибка</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>Уведомление</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>Подтверждение</source>
        <translation>Confirmation</translation>
    </message>
</context>
<context>
    <name>TMessagePreview</name>
    <message>
        <source>Прослушать</source>
        <translation>Listen</translation>
    </message>
    <message>
        <source>На этом компьютере нет устройства вывода звука</source>
        <translation>This computer has no sound output device</translation>
    </message>
    <message>
        <source>Сообщение</source>
        <translation>Message</translation>
    </message>
    <message>
        <source>Длина сообщения: %1 с (первая часть записи)</source>
        <translation>Message length: %1 s (the first part of the recording)</translation>
    </message>
    <message>
        <source>Длина сообщения: %1 с</source>
        <translation>Message length: %1 s</translation>
    </message>
    <message>
        <source>%1 с из %2 с (Доступно на FLASH)</source>
        <translation>%1 s of %2 s (available in FLASH)</translation>
    </message>
    <message>
        <source>Доступно на FLASH: устройство ещё не прочитано</source>
        <translation>Available in FLASH: the device has not been read yet</translation>
    </message>
    <message>
        <source>Как его сыграет устройство: 8000 Гц, 8 бит, моно</source>
        <translation>As the device will play it: 8000 Hz, 8-bit, mono</translation>
    </message>
    <message>
        <source>Записать в устройство</source>
        <translation>Write to device</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Устройство вывода звука не играет 8 кГц, 8 бит</source>
        <translation>The sound output device cannot play 8 kHz, 8-bit</translation>
    </message>
    <message>
        <source>Остановить</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>Файл «%1» поврежден: %2.</source>
        <translation>The file “%1” is damaged: %2.</translation>
    </message>
    <message>
        <source>Файл «%1» не в формате устройства: он будет преобразован.</source>
        <translation>The file “%1” is not in the device&apos;s format: it will be converted.</translation>
    </message>
    <message>
        <source>Удалось прочитать %1 с записи; записано будет только это.</source>
        <translation>%1 s of the recording could be read; only that will be written.</translation>
    </message>
    <message>
        <source>WAV 8000 Гц, 8 бит, моно</source>
        <translation>WAV 8000 Hz, 8-bit, mono</translation>
    </message>
    <message>
        <source>Из:</source>
        <translation>From:</translation>
    </message>
    <message>
        <source>В:</source>
        <translation>To:</translation>
    </message>
    <message>
        <source>Запись длиннее памяти устройства: её длина %1 с, доступно %2 с.</source>
        <translation>The recording is longer than the device memory: it is %1 s long, %2 s are available.</translation>
    </message>
    <message>
        <source>Запись длиннее доступных %1 с.</source>
        <translation>The recording is longer than the %1 s available.</translation>
    </message>
    <message>
        <source>Оставить первые %1 с</source>
        <translation>Keep the first %1 s</translation>
    </message>
</context>
<context>
    <name>TMessageUpload</name>
    <message>
        <source>Загрузка сообщения отменена: сообщение в устройстве не изменилось</source>
        <translation>Message upload cancelled: the message in the device has not changed</translation>
    </message>
    <message>
        <source>Сообщение не помещается в память устройства: его длина %1 с, доступно %2 с</source>
        <translation>The message does not fit the device&apos;s memory: its length is %1 s, %2 s available</translation>
    </message>
    <message>
        <source>Передача файла завершена</source>
        <translation>File transfer finished</translation>
    </message>
    <message>
        <source>Загрузка сообщения прервана: передано %1 из %2 байт; в устройстве теперь неполное сообщение</source>
        <translation>Message upload stopped: %1 of %2 bytes sent; the device now holds an incomplete message</translation>
    </message>
    <message>
        <source>Сообщение записано в устройство: %1 байт, %2 с</source>
        <translation>Message written to the device: %1 bytes, %2 s</translation>
    </message>
    <message>
        <source>Сообщение не отправлено: в устройстве прежнее сообщение</source>
        <translation>Message not sent: the device holds its previous message</translation>
    </message>
    <message>
        <source>Передано %1 из %2 байт; в устройстве теперь неполное сообщение</source>
        <translation>%1 of %2 bytes sent; the device now holds an incomplete message</translation>
    </message>
    <message>
        <source>Устройство отказало в записи сообщения (%1). %2</source>
        <translation>The device refused to write the message (%1). %2</translation>
    </message>
    <message>
        <source>Не удалось прочитать объём памяти устройства. %1</source>
        <translation>The device&apos;s memory size could not be read. %1</translation>
    </message>
    <message>
        <source>Устройство не подтвердило окончание записи: переданы все %1 байт, но сообщение в устройстве может быть неполным</source>
        <translation>The device did not confirm the end of writing: all %1 bytes were sent, but the message in the device may be incomplete</translation>
    </message>
    <message>
        <source>Нет ответа от устройства во время загрузки сообщения. %1</source>
        <translation>No answer from the device during the message upload. %1</translation>
    </message>
    <message>
        <source>Неверный ответ устройства при чтении объёма памяти. %1</source>
        <translation>Wrong answer from the device while reading the memory size. %1</translation>
    </message>
    <message>
        <source>Связь с устройством потеряна во время загрузки сообщения. %1</source>
        <translation>Connection to the device lost during the message upload. %1</translation>
    </message>
</context>
<context>
    <name>TNetworkPortDialog</name>
    <message>
        <source>Сетевой порт</source>
        <translation>Network port</translation>
    </message>
    <message>
        <source>Устройство, подключённое к серверу последовательных портов. Адрес: rfc2217://УЗЕЛ:ПОРТ (протокол RFC 2217: скорость линии задаёт программа) или tcp://УЗЕЛ:ПОРТ (байты линии как есть: скорость задана на сервере).</source>
        <translation>A device connected to a serial port server. Address: rfc2217://HOST:PORT (the RFC 2217 protocol: the program sets the line&apos;s speed) or tcp://HOST:PORT (the line&apos;s bytes as they are: the speed is set on the server).</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Адрес должен быть вида rfc2217://УЗЕЛ:ПОРТ или tcp://УЗЕЛ:ПОРТ</source>
        <translation>The address must be rfc2217://HOST:PORT or tcp://HOST:PORT</translation>
    </message>
    <message>
        <source>Адрес записан неверно: %1</source>
        <translation>The address is written wrong: %1</translation>
    </message>
</context>
<context>
    <name>TParameterExchange</name>
    <message>
        <source>Получены дополнительные параметры</source>
        <translation>Additional parameters read</translation>
    </message>
    <message>
        <source>Дополнительные параметры успешно сохранены!</source>
        <translation>Additional parameters applied!</translation>
    </message>
</context>
<context>
    <name>TProfileDialog</name>
    <message>
        <source>сигналов до автоподнятия</source>
        <translation>rings before pick-up</translation>
    </message>
    <message>
        <source>выводить звуковое сообщение</source>
        <translation>play the voice message</translation>
    </message>
    <message>
        <source>сигнал &quot;ВЫЗОВ&quot; до автоподнятия</source>
        <translation>&quot;RING&quot; signal before pick-up</translation>
    </message>
    <message>
        <source>сигнал &quot;ВЫЗОВ&quot; во время сообщения</source>
        <translation>&quot;RING&quot; signal during the message</translation>
    </message>
    <message>
        <source>сигнал &quot;ВЫЗОВ&quot; после сообщения</source>
        <translation>&quot;RING&quot; signal after the message</translation>
    </message>
    <message>
        <source>после вывода сообщения</source>
        <translation>after the message</translation>
    </message>
    <message>
        <source>секунд до отбоя</source>
        <translation>seconds before hanging up</translation>
    </message>
    <message>
        <source>Канал %1: %2</source>
        <translation>Channel %1: %2</translation>
    </message>
    <message>
        <source>Параметр %1</source>
        <translation>Parameter %1</translation>
    </message>
    <message>
        <source>Звуковое сообщение</source>
        <translation>Voice message</translation>
    </message>
    <message>
        <source>не считано</source>
        <translation>not read</translation>
    </message>
    <message>
        <source>да</source>
        <translation>yes</translation>
    </message>
    <message>
        <source>нет</source>
        <translation>no</translation>
    </message>
    <message>
        <source>ждать сигнала &quot;ЗАНЯТО&quot;</source>
        <translation>wait for the &quot;BUSY&quot; signal</translation>
    </message>
    <message>
        <source>класть трубку</source>
        <translation>hang up</translation>
    </message>
    <message>
        <source>ждать и класть трубку</source>
        <translation>wait, then hang up</translation>
    </message>
    <message>
        <source>%1 байт</source>
        <translation>%1 bytes</translation>
    </message>
    <message>
        <source>Загрузка профиля устройства</source>
        <translation>Load device profile</translation>
    </message>
    <message>
        <source>Профиль %1 снят с устройства с серийным номером %2 (%3).</source>
        <translation>Profile %1 was taken from the device with serial number %2 (%3).</translation>
    </message>
    <message>
        <source>Внимание: профиль снят с другого устройства. Серийный номер подключенного устройства %1, в профиле %2.</source>
        <translation>Note: the profile was taken from another device. The connected device&apos;s serial number is %1, the profile&apos;s %2.</translation>
    </message>
    <message>
        <source>Отличаются %1 из %2 полей: будут записаны только они. Остальные поля совпадают.</source>
        <translation>%1 of %2 fields differ: only they will be written. The other fields match.</translation>
    </message>
    <message>
        <source>Настройки каналов и параметры устройства совпадают с профилем: записывать нечего.</source>
        <translation>The device&apos;s channel settings and parameters match the profile: there is nothing to write.</translation>
    </message>
    <message>
        <source>Поле</source>
        <translation>Field</translation>
    </message>
    <message>
        <source>На устройстве</source>
        <translation>On the device</translation>
    </message>
    <message>
        <source>В профиле</source>
        <translation>In the profile</translation>
    </message>
    <message>
        <source>Записать также звуковое сообщение профиля (%1)</source>
        <translation>Also write the profile&apos;s voice message (%1)</translation>
    </message>
    <message>
        <source>Сообщение профиля не может быть записано: %1</source>
        <translation>The profile&apos;s voice message cannot be written: %1</translation>
    </message>
    <message>
        <source>Длина сообщения в устройстве та же, что у сообщения профиля. Устройство сообщает только длину, поэтому нельзя узнать, та же ли это запись.</source>
        <translation>The message in the device has the same length as the profile&apos;s. The device reports only the length, so it cannot tell whether it is the same recording.</translation>
    </message>
    <message>
        <source>Длина сообщения в устройстве: %1, у сообщения профиля: %2.</source>
        <translation>Length of the message in the device: %1; of the profile&apos;s message: %2.</translation>
    </message>
    <message>
        <source>Записать в устройство</source>
        <translation>Write to device</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>TRecordDialog</name>
    <message>
        <source>Начать запись</source>
        <translation>Start recording</translation>
    </message>
    <message>
        <source>моно</source>
        <translation>mono</translation>
    </message>
    <message>
        <source>стерео</source>
        <translation>stereo</translation>
    </message>
    <message>
        <source>На этом компьютере нет устройства ввода звука (микрофона), или звуковая система не запущена</source>
        <translation>This computer has no sound input (microphone), or its sound system is not running</translation>
    </message>
    <message>
        <source>Запись с микрофона</source>
        <translation>Recording from the microphone</translation>
    </message>
    <message>
        <source>Уровень:</source>
        <translation>Level:</translation>
    </message>
    <message>
        <source>тишина</source>
        <translation>silence</translation>
    </message>
    <message>
        <source>Пик звука с микрофона, дБ от полной шкалы: говорите так, чтобы он был между −20 и −3 дБ</source>
        <translation>The microphone’s peak in dB below full scale: speak so that it stays between −20 and −3 dB</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>микрофон «%1» отключён</source>
        <translation>the microphone “%1” was disconnected</translation>
    </message>
    <message>
        <source>Запись с устройства «%1».</source>
        <translation>Recording from “%1”.</translation>
    </message>
    <message>
        <source>микрофон «%1» не открылся</source>
        <translation>the microphone “%1” could not be opened</translation>
    </message>
    <message>
        <source>Остановить</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>Идёт запись с устройства «%1».</source>
        <translation>Recording from “%1”…</translation>
    </message>
    <message>
        <source>%1 дБ</source>
        <translation>%1 dB</translation>
    </message>
    <message>
        <source>микрофон «%1» перестал передавать звук</source>
        <translation>the microphone “%1” stopped sending sound</translation>
    </message>
    <message>
        <source>микрофон «%1» пропал или звуковая система остановилась</source>
        <translation>the microphone “%1” went away, or the sound system stopped</translation>
    </message>
    <message>
        <source>Запись прервана: %1. Записанное не сохранено, в устройство ничего не отправлено.</source>
        <translation>Recording stopped: %1. What was recorded is dropped; nothing was sent to the device.</translation>
    </message>
    <message>
        <source>%1 с из %2 с</source>
        <translation>%1 s of %2 s</translation>
    </message>
    <message>
        <source>микрофон «%1», %2 Гц, %3</source>
        <translation>microphone “%1”, %2 Hz, %3</translation>
    </message>
    <message>
        <source>каналов: %1</source>
        <translation>%1 channels</translation>
    </message>
</context>
<context>
    <name>TSettingsArchive</name>
    <message>
        <source>Невозможно записать настройки!</source>
        <translation>Cannot save the settings to the store!</translation>
    </message>
    <message>
        <source>Невозможно записать дополнительные настройки!</source>
        <translation>Cannot save the additional parameters to the store!</translation>
    </message>
    <message>
        <source>Невозможно сохранить настроки для канала %1</source>
        <translation>Cannot save the settings of channel %1 to the store</translation>
    </message>
    <message>
        <source>Настройки сохранены!</source>
        <translation>Settings saved to the store!</translation>
    </message>
    <message>
        <source>Прочитаны настройки из реестра</source>
        <translation>Settings loaded from the store</translation>
    </message>
    <message>
        <source>Не найден раздел настроек для канала %1</source>
        <translation>No settings of channel %1 in the store</translation>
    </message>
    <message>
        <source>Почитаны настройки из реестра для канала %1</source>
        <translation>Settings of channel %1 loaded from the store</translation>
    </message>
    <message>
        <source>Дополнительные параметры успешно сохранены</source>
        <translation>Additional parameters saved to the store</translation>
    </message>
    <message>
        <source>Нет дополнительных настроек для чтения!</source>
        <translation>No additional parameters in the store to load!</translation>
    </message>
    <message>
        <source>Ошибка при чтении доп. параметров из реестра</source>
        <translation>Error loading the additional parameters from the store</translation>
    </message>
    <message>
        <source>Прочитаны дополнительные параметры.</source>
        <translation>Additional parameters loaded from the store.</translation>
    </message>
</context>
<context>
    <name>TSingleInstanceLock</name>
    <message>
        <source>%1 — символическая ссылка, а не папка</source>
        <translation>%1 is a symbolic link, not a folder</translation>
    </message>
    <message>
        <source>%1 — не папка</source>
        <translation>%1 is not a folder</translation>
    </message>
    <message>
        <source>папка %1 принадлежит другому пользователю (uid %2)</source>
        <translation>the folder %1 belongs to another user (uid %2)</translation>
    </message>
    <message>
        <source>у папки %1 права %2, а нужны 0700</source>
        <translation>the folder %1 has permissions %2, but 0700 are needed</translation>
    </message>
    <message>
        <source>Программа не запущена: %1. Без своей папки для отметки о запуске она не может исключить второй запуск. Удалите %2 (чужую — с правами администратора) и запустите программу снова.</source>
        <translation>The program was not started: %1. Without a folder of its own to mark that it is running, it cannot rule out a second instance. Remove %2 (if it is another user&apos;s, with administrator rights) and start the program again.</translation>
    </message>
</context>
<context>
    <name>TTextMessageDialog</name>
    <message>
        <source>Сообщение из текста</source>
        <translation>Message from text</translation>
    </message>
    <message>
        <source>Текст, который прочитает синтезатор речи:</source>
        <translation>The text for the speech synthesiser to read:</translation>
    </message>
    <message>
        <source>Здравствуйте, вы позвонили в …, оставайтесь на линии</source>
        <translation>Hello, you have called …, please stay on the line</translation>
    </message>
    <message>
        <source>Голос:</source>
        <translation>Voice:</translation>
    </message>
    <message>
        <source> слов в минуту</source>
        <translation> words a minute</translation>
    </message>
    <message>
        <source>Скорость:</source>
        <translation>Speed:</translation>
    </message>
    <message>
        <source>Прослушать</source>
        <translation>Listen</translation>
    </message>
    <message>
        <source>Прочитать текст и показать сообщение, как его сыграет устройство</source>
        <translation>Read the text and show the message as the device will play it</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>WavCheck</name>
    <message>
        <source>Файл поврежден или имеет неподдерживаемый формат!</source>
        <translation>The file is damaged or has an unsupported format!</translation>
    </message>
    <message>
        <source>Файл имеет неподдерживаемый формат!</source>
        <translation>The file has an unsupported format!</translation>
    </message>
    <message>
        <source>Файл поврежден!</source>
        <translation>The file is damaged!</translation>
    </message>
    <message>
        <source>Не найден RIFF чанк!</source>
        <translation>RIFF chunk not found!</translation>
    </message>
    <message>
        <source>Не найден чанк с описанием формата файла</source>
        <translation>No chunk describing the file&apos;s format was found</translation>
    </message>
    <message>
        <source>Количество каналов отлично от МОНО</source>
        <translation>The number of channels is not MONO</translation>
    </message>
    <message>
        <source>Частота дискретизации должна быти 8 КГц</source>
        <translation>The sampling rate must be 8 kHz</translation>
    </message>
    <message>
        <source>Размер аудио образца должен быть 8 бит</source>
        <translation>The audio sample size must be 8 bits</translation>
    </message>
    <message>
        <source>Указанный файл имеет неподдерживаемый формат!</source>
        <translation>The file has an unsupported format!</translation>
    </message>
    <message>
        <source>Кодирование звука в файле не поддерживается: код формата %1</source>
        <translation>The file&apos;s sound encoding is not supported: format code %1</translation>
    </message>
    <message>
        <source>Не найден DATA чанк!</source>
        <translation>DATA chunk not found!</translation>
    </message>
    <message>
        <source>Количество данных в файле отличается от указанных в заголовке!!</source>
        <translation>The amount of data in the file differs from the header!!</translation>
    </message>
</context>
</TS>
