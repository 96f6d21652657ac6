#pragma once
// Every fixed user-facing text of the desktop app (LAN service, agent, interface), in German, in one
// place. The core's error texts stay with the binding (user_message.cpp). Where a text calls this
// computer a "Mac" or points to a macOS place, kivo says "Computer" or gives a Linux wording; a
// comment marks each such text.
//
// Views convert with QString::fromUtf8(text.data(), text.size()).

#include <string>
#include <string_view>

namespace kivo::texts {

// ---- LAN sync service -----------------------------------------------------------------------
// (section: lan)
// Outcome of a LAN session, as the user reads it.
inline constexpr std::string_view lanSynced = "Übertragen.";
inline constexpr std::string_view lanPaired = "Gekoppelt.";
inline constexpr std::string_view lanFailedProtocol = "Die Geräte verstehen sich nicht. Bitte beide Apps aktualisieren.";
inline constexpr std::string_view lanFailedNotPaired = "Das Gerät ist nicht (mehr) gekoppelt.";
inline constexpr std::string_view lanFailedOtherAccount =
    "Das Gerät ist schon mit anderen Geräten gekoppelt. Entkopple es dort zuerst.";
inline constexpr std::string_view lanFailedBadSignature = "Die Antwort war nicht echt und wurde verworfen.";
// Linux wording ("Computer" for "Mac").
inline constexpr std::string_view lanFailedPairingCode = "Der Code passt nicht. Zeig auf dem Computer einen neuen QR-Code an.";
// Linux wording ("Computer" for "Mac").
inline constexpr std::string_view lanFailedNoPairingOffer = "Der QR-Code ist abgelaufen. Zeig auf dem Computer einen neuen an.";
inline constexpr std::string_view lanFailedNoAccount = "kivo ist auf dem Gerät noch nicht eingerichtet.";
inline constexpr std::string_view lanClosedLocalNetworkDenied =
    "kivo darf das lokale Netzwerk nicht nutzen. Erlaube es in den Einstellungen.";
// Linux wording ("Computer" for "Mac").
inline constexpr std::string_view lanClosedNotFound =
    "Gerät nicht gefunden. Sind beide im selben WLAN und ist kivo auf dem Computer geöffnet?";
inline constexpr std::string_view lanClosedOther = "Verbindung abgebrochen. Sind beide im selben WLAN?";

// ---- Desktop agent: model, notices, lifecycle, tray, windows --------------------------------
// (section: agent)
// Notice when the app blocker closed an app: its name, then this.
inline constexpr std::string_view appBlockedSuffix = " ist gerade gesperrt";
inline std::string appBlockedNotice(std::string_view appName) {
    return std::string(appName) + std::string(appBlockedSuffix);
}
// The paired device's name when the configuration does not know it.
inline constexpr std::string_view pairedDeviceFallbackName = "Gerät";
inline constexpr std::string_view profileNeedsDevice = "Ein Profil braucht mindestens ein Gerät.";
// The lock screen's header line.
inline constexpr std::string_view statusLineNoProfile = "Ein Profil ist aktiv";
inline constexpr std::string_view statusLineActiveSuffix = " ist aktiv";
inline constexpr std::string_view statusLineSinceInfix = " ist aktiv · seit ";
inline std::string statusLineActive(std::string_view profileName) {
    return std::string(profileName) + std::string(statusLineActiveSuffix);
}
inline std::string statusLineSince(std::string_view profileName, std::string_view timeOfDay) {
    return std::string(profileName) + std::string(statusLineSinceInfix) + std::string(timeOfDay);
}
// Linux wording: the device name when the host has none ("Mac" on the Mac).
inline constexpr std::string_view fallbackDeviceName = "Linux";
// Lifecycle: the notice when quitting is refused, the tray's label and the windows' titles.
inline constexpr std::string_view quitRefusedNotice = "Während eine Sperre läuft, bleibt kivo an.";
inline constexpr std::string_view trayLabel = "kivo";
inline constexpr std::string_view trayLabelLocked = "kivo: gesperrt";
inline constexpr std::string_view menuWindowTitle = "kivo";
inline constexpr std::string_view settingsWindowTitle = "kivo – Einstellungen";
inline constexpr std::string_view pairingWindowTitle = "Gerät koppeln";
inline constexpr std::string_view emergencyWindowTitle = "Notfall-Entsperrung";

// ---- Enforcers: app blocker, hosts helper, login item ---------------------------------------
// (section: enforcers)
// Hosts helper client: request failures and the helper's state, shown as its last error.
inline constexpr std::string_view helperUnreachable = "Helfer nicht erreichbar";
// Followed by the system's description of the connection error.
inline constexpr std::string_view helperUnreachablePrefix = "Helfer nicht erreichbar: ";
inline constexpr std::string_view helperNoAnswer = "Helfer antwortet nicht.";
inline constexpr std::string_view helperNotSetUp = "Website-Helfer ist nicht eingerichtet.";
// Setting the helper up or removing it: the setup program could not run, or failed silently.
inline constexpr std::string_view helperSetupNotStartedPrefix = "Das Einrichtungsprogramm ließ sich nicht starten: ";
inline constexpr std::string_view helperSetupFailedPrefix = "Das Einrichtungsprogramm ist fehlgeschlagen (Exit-Status ";
inline constexpr std::string_view helperSetupFailedSuffix = ").";
// Login item: an autostart file of the same name that kivo did not write is left alone.
inline constexpr std::string_view loginItemForeignFile =
    "Die Autostart-Datei von kivo wurde nicht von kivo angelegt und bleibt unverändert.";
// Login item: the autostart file could not be written (the system's description follows).
inline constexpr std::string_view loginItemWriteFailedPrefix = "Autostart-Datei nicht gespeichert: ";
// Login item: the program's path cannot be named in an autostart file so that it starts (not UTF-8,
// or a "=" where no user manager runs and `env` would take the path for a variable).
inline constexpr std::string_view loginItemPathUnusable = "Der Programmpfad von kivo lässt sich so nicht starten.";

// ---- Design system, emergency screen, lock screen -------------------------------------------
// (section: emergency-lock)
// Relative time of a past moment (device badges), our own German wording.
inline constexpr std::string_view relativeJustNow = "gerade eben";
inline constexpr std::string_view relativeAgoPrefix = "vor ";
inline constexpr std::string_view relativeOneYear = "vor 1 Jahr";
inline constexpr std::string_view relativeYearsSuffix = " Jahren";
inline constexpr std::string_view relativeOneMonth = "vor 1 Monat";
inline constexpr std::string_view relativeMonthsSuffix = " Monaten";
inline constexpr std::string_view relativeOneWeek = "vor 1 Woche";
inline constexpr std::string_view relativeWeeksSuffix = " Wochen";
inline constexpr std::string_view relativeOneDay = "vor 1 Tag";
inline constexpr std::string_view relativeDaysSuffix = " Tagen";
inline constexpr std::string_view relativeOneHour = "vor 1 Stunde";
inline constexpr std::string_view relativeHoursSuffix = " Stunden";
inline constexpr std::string_view relativeOneMinute = "vor 1 Minute";
inline constexpr std::string_view relativeMinutesSuffix = " Minuten";

// Design components.
inline constexpr std::string_view wordmark = "kivo";

// Sync badge of a device (menu window and devices settings).
inline constexpr std::string_view syncBadgeInSync = "synchron";
inline constexpr std::string_view syncBadgePending = "ausstehend";
inline constexpr std::string_view syncBadgeNotOnLan = "nicht im WLAN";
inline constexpr std::string_view syncBadgeNever = "noch nie";

// Emergency exit screen.
inline constexpr std::string_view emergencyFreeTitle = "Frei.";
inline constexpr std::string_view emergencyFreeText = "Gerade ist kein Profil aktiv.";
inline constexpr std::string_view emergencyClose = "Schließen";
inline constexpr std::string_view emergencyBack = "Zurück";
inline constexpr std::string_view emergencyTitle = "Notfall.";
inline constexpr std::string_view emergencyListQuestion = "Welches Profil willst du ohne vop lösen?";
inline constexpr std::string_view emergencyUnknownProfile = "Profil";
inline std::string emergencyNotActive(std::string_view name) { return std::string(name) + " ist nicht mehr aktiv."; }
inline std::string emergencyPauseTicketLabel(std::string_view name) { return "Notfall-Pause · " + std::string(name); }
inline std::string emergencyEndTicketLabel(std::string_view name) { return "Ohne vop beenden · " + std::string(name); }
inline constexpr std::string_view emergencyChoiceIntro =
    "Ohne vop geht es nur mit Wartezeit. Deine anderen Geräte erfahren davon.";
inline constexpr std::string_view emergencyPauseTitle = "Notfall-Pause";
inline constexpr std::string_view emergencyPauseRequest = "Pause anfragen";
inline constexpr std::string_view emergencyEndTitle = "Ohne vop beenden";
inline std::string emergencyEndExplanation(unsigned endWaitMin, std::string_view name) {
    return "Für einen verlorenen vop. " + std::to_string(endWaitMin) +
           " min warten, danach 5 Minuten zum Bestätigen. Beendet " + std::string(name) + " auf allen Geräten.";
}
inline constexpr std::string_view emergencyEndRequest = "Beenden anfragen";
inline constexpr std::string_view emergencyPauseNoneStrict = "Bei der Strenge „Streng“ gibt es keine Pause.";
inline constexpr std::string_view emergencyPauseRunning = "Eine Pause läuft gerade.";
inline constexpr std::string_view emergencyPauseNoneLeft = "In dieser Aktivierung sind keine Pausen mehr übrig.";
// Linux wording: "dieser Computer" for "dieser Mac".
inline std::string emergencyPauseWait(unsigned waitMin, unsigned durationMin) {
    return std::to_string(waitMin) + " min warten, dabei diese Ansicht offen lassen. Danach ist dieser Computer " +
           std::to_string(durationMin) + " min frei.";
}
inline std::string emergencyPausesLeft(unsigned left) {
    return left == 1 ? std::string(" Noch 1 Pause übrig.") : " Noch " + std::to_string(left) + " Pausen übrig.";
}
inline constexpr std::string_view emergencyPauseRingTitle = "Pause in";
inline constexpr std::string_view emergencyPauseKeepOpen =
    "Lass diese Ansicht offen. Wenn du sie schließt, beginnt die Wartezeit von vorn.";
inline constexpr std::string_view emergencyPauseStart = "Pause starten";
inline std::string emergencyPauseAfter(std::string_view name) {
    return "Danach sperrt " + std::string(name) + " automatisch wieder.";
}
inline constexpr std::string_view emergencyCancel = "Abbrechen";
inline constexpr std::string_view emergencyEndRingTitle = "Beenden in";
inline constexpr std::string_view emergencyEndKeepsRunning =
    "Die Wartezeit läuft weiter, auch wenn du diese Ansicht schließt.";
inline constexpr std::string_view emergencyCancelRequest = "Anfrage abbrechen";
inline constexpr std::string_view emergencyEndExpired = "Die 5 Minuten zum Bestätigen sind vorbei.";
inline constexpr std::string_view emergencyRequestAgain = "Neu anfragen";
inline std::string emergencyConfirmWindow(std::string_view countdown) {
    return "Noch " + std::string(countdown) + " zum Bestätigen";
}
inline constexpr std::string_view emergencyTypeToConfirm = "Tippe zur Bestätigung:";
inline std::string emergencyConfirmationSentence(std::string_view name) {
    return "Ich beende " + std::string(name) + " ohne vop";
}
inline constexpr std::string_view emergencyConfirmationPlaceholder = "Satz eintippen";
inline constexpr std::string_view emergencyEndConfirm = "Ohne vop beenden";

// Lock screen.
inline constexpr std::string_view lockPosterLine1 = "HOL";
inline constexpr std::string_view lockPosterLine2 = "DEINEN";
inline constexpr std::string_view lockPosterLine3 = "vop.";
inline constexpr std::string_view lockPosterAccessible = "Hol deinen vop";
// Linux wording: "dieser Computer" for "dieser Mac".
inline constexpr std::string_view lockScanLine1 = "Scanne den vop mit deinem iPhone,";
inline constexpr std::string_view lockScanLine2 = "dann ist dieser Computer ";
inline constexpr std::string_view lockScanEmphasis = "sofort wieder frei.";
inline constexpr std::string_view lockEmergencyButton = "Notfall-Entsperrung";


// ---- Menu window, pairing, settings -----------------------------------------------------------
// (section: menu-pairing-settings)
// Status word of the menu and settings headers.
inline constexpr std::string_view headerStatusUnpaired = "Nicht gekoppelt";
inline constexpr std::string_view headerStatusLocked = "Gesperrt";
inline constexpr std::string_view headerStatusPaused = "Pause";
inline constexpr std::string_view headerStatusFree = "Frei";

// Menu window.
inline constexpr std::string_view menuStartErrorPrefix = "kivo konnte nicht starten: ";
// Linux wording: no local-network permission exists; only Avahi can refuse kivo.
inline constexpr std::string_view menuLocalNetworkDenied =
    "Lokales Netzwerk ist nicht freigegeben: Der Avahi-Dienst verweigert kivo den Zugriff. Ein Administrator "
    "muss ihn erlauben.";
inline constexpr std::string_view menuListenerTroublePrefix = "WLAN-Empfang gestört: ";
inline constexpr std::string_view menuWebsitesHelperSilent =
    "Websites werden gerade nicht gesperrt: Website-Helfer antwortet nicht.";
inline constexpr std::string_view menuWebsitesHelperMissing =
    "Websites werden gerade nicht gesperrt: Website-Helfer fehlt.";
inline constexpr std::string_view menuSetUp = "Einrichten";
inline constexpr std::string_view menuPairRow = "Gerät koppeln …";
inline constexpr std::string_view menuSettingsRow = "Einstellungen …";
inline constexpr std::string_view menuQuitRow = "kivo beenden";
inline constexpr std::string_view menuFreeLabel = "Kein Profil aktiv";
inline constexpr std::string_view menuFreeWord = "Frei.";
inline constexpr std::string_view menuUnpairedLabel = "Noch nicht gekoppelt";
inline constexpr std::string_view screensPairWord = "Koppeln.";
// Linux wording: "Computer" for "Mac".
inline constexpr std::string_view menuUnpairedText =
    "Koppel diesen Computer mit kivo auf deinem iPhone. Danach sperrt ein vop-Scan auch den Computer.";
inline constexpr std::string_view screensPairButton = "Gerät koppeln …";
inline constexpr std::string_view menuDevicesLabel = "Geräte";
inline constexpr std::string_view menuNoOtherDevices = "Keine anderen Geräte";
inline constexpr std::string_view posterPausedUntilPrefix = "Notfall-Pause bis ";
inline constexpr std::string_view posterLockedSincePrefix = "Gesperrt seit ";
inline constexpr std::string_view posterFallbackName = "Profil";
inline constexpr std::string_view posterPausedText =
    "Danach sperrt es automatisch wieder. Scanne den vop, um das Profil ganz zu beenden.";
// Linux wording: "Computer" for "Mac".
inline constexpr std::string_view posterNotHereText = "Gilt gerade nicht für diesen Computer.";
// Linux wording: "Computer" for "Mac".
inline constexpr std::string_view posterFullScreenText =
    "Der ganze Bildschirm ist gesperrt. Scanne den vop mit deinem iPhone, dann ist dieser Computer sofort "
    "wieder frei.";
inline constexpr std::string_view posterAppsText =
    "Gewählte Apps und Websites sind gesperrt. Scanne den vop mit deinem iPhone, um sie freizugeben.";
inline constexpr std::string_view posterEmergencyButton = "Notfall-Entsperrung";

// Pairing screen.
// Linux wording: "Computer" for "Mac"; „Computer koppeln“ names the phone app's button.
inline constexpr std::string_view pairingInstruction =
    "Öffne kivo auf deinem iPhone, tippe in den Einstellungen auf „Computer koppeln“ und scanne diesen Code. "
    "iPhone und Computer müssen im selben WLAN sein.";
inline constexpr std::string_view pairingValidPrefix = "Code gilt noch ";
inline constexpr std::string_view pairingExpired = "Abgelaufen";
// The offer ended before its time (too many wrong codes, or withdrawn otherwise): no code is shown.
inline constexpr std::string_view pairingEndedText =
    "Dieser Code gilt nicht mehr. Zeig einen neuen an, um dein iPhone zu koppeln.";
inline constexpr std::string_view pairingNewCodeButton = "Neuer Code";
// Linux wording: no local-network permission exists; only Avahi can refuse kivo.
inline constexpr std::string_view pairingLocalNetworkDenied =
    "Lokales Netzwerk für kivo freigeben: Der Avahi-Dienst verweigert kivo den Zugriff. Ein Administrator muss "
    "ihn erlauben.";
inline constexpr std::string_view pairingListenerStarting = "WLAN-Empfang startet …";
inline constexpr std::string_view screensCancelButton = "Abbrechen";
inline constexpr std::string_view pairingSuccessWord = "Gekoppelt.";
// Linux wording: "Computer" for "Mac".
inline std::string pairingSuccessText(std::string_view name) {
    return "Mit " + std::string(name) +
           ". Wähle, welche Profile auch diesen Computer sperren. Ohne gewählte Apps und Websites sperren sie "
           "den ganzen Bildschirm.";
}
inline std::string pairingSuccessTextNoProfiles(std::string_view name) {
    return "Mit " + std::string(name) + ". Leg auf dem iPhone ein Profil an, dann erscheint es hier.";
}
inline constexpr std::string_view pairingSettingsButton = "Einstellungen";
inline constexpr std::string_view pairingDoneButton = "Fertig";
inline constexpr std::string_view pairedRunningElsewhere = "Läuft gerade – sperrt sofort";
inline constexpr std::string_view pairedRunningHere = "Läuft – gilt bis zum Scan mit dem vop";
inline constexpr std::string_view modeAppsAndWebsites = "Apps & Websites";
inline constexpr std::string_view modeWholeScreen = "Ganzer Bildschirm";
// Linux wording: "Computer" for "Mac".
inline constexpr std::string_view pairedOnThisComputer = "Auf diesem Computer";
inline constexpr std::string_view pairedLockedHelp =
    "Ein laufendes Profil lässt sich erst nach dem Scan mit dem vop ändern.";

// Settings window and General tab.
inline constexpr std::string_view tabGeneral = "Allgemein";
inline constexpr std::string_view tabProfiles = "Profile";
inline constexpr std::string_view tabDevices = "Geräte";
inline constexpr std::string_view generalStartLabel = "Start";
inline constexpr std::string_view generalStartRow = "Bei der Anmeldung starten";
inline constexpr std::string_view generalStartText =
    "Startet kivo nach der Anmeldung und nach einem Absturz neu, damit Sperren nicht verloren gehen.";
// Linux wording: there is no Applications folder; the helper accepts only an installed kivo.
inline constexpr std::string_view generalNotInstalled =
    "kivo läuft nicht aus einer Installation. Installiere kivo, sonst nimmt der Website-Helfer die App nicht an "
    "und ein Update wird nicht erkannt.";
inline constexpr std::string_view generalWebsiteLabel = "Website-Sperre";
inline constexpr std::string_view generalHelperRow = "Website-Helfer";
inline constexpr std::string_view helperNotRegistered = "Nicht eingerichtet";
inline constexpr std::string_view helperEnabledWriteError = "Eingerichtet, Fehler beim Schreiben";
inline constexpr std::string_view helperEnabled = "Eingerichtet";
// Linux wording: an administrator masked the helper's unit.
inline constexpr std::string_view helperRequiresApproval = "Wartet auf Freigabe durch einen Administrator";
inline constexpr std::string_view helperNotFound = "Nicht gefunden";
inline constexpr std::string_view helperUnknown = "Unbekannt";
// Linux wording: the set-up asks for an administrator's password, not a System Settings approval.
inline constexpr std::string_view generalHelperText =
    "Websites sperrt kivo über die Datei /etc/hosts. Das darf nur ein Helfer mit Administratorrechten. Beim "
    "Einrichten fragt das System einmal nach dem Passwort eines Administrators.";
inline constexpr std::string_view helperSetUpButton = "Website-Helfer einrichten …";
// Linux wording: replaces "Systemeinstellungen öffnen".
inline constexpr std::string_view helperShowApprovalButton = "Freigabe anzeigen";
inline constexpr std::string_view helperRemoveButton = "Helfer entfernen";
// Linux wording: the box shown instead of the Login Items pane.
inline constexpr std::string_view helperApprovalTitle = "Website-Helfer freigeben";
inline constexpr std::string_view helperApprovalText =
    "Ein Administrator hat den Website-Helfer gesperrt. Nur ein Administrator kann ihn wieder freigeben, mit: "
    "systemctl unmask com.tarnholm.kivo.mac.helper.socket";
inline constexpr std::string_view screensOkButton = "OK";
inline constexpr std::string_view generalLanLabel = "WLAN-Sync";
inline constexpr std::string_view generalReceptionRow = "Empfang";
inline constexpr std::string_view receptionReady = "Bereit";
inline std::string receptionReadyOnPort(unsigned port) {
    return "Bereit (Port " + std::to_string(port) + ")";
}
inline constexpr std::string_view receptionStarting = "Startet …";
// Linux wording: no local-network permission exists; only Avahi can refuse kivo.
inline constexpr std::string_view generalLocalNetworkDenied =
    "Lokales Netzwerk ist nicht freigegeben: Der Avahi-Dienst verweigert kivo den Zugriff. Ein Administrator "
    "muss ihn erlauben.";
// Linux wording: "Computer" for "Mac".
inline constexpr std::string_view generalLanText =
    "iPhone und Computer tauschen Profile und Sperren direkt im WLAN aus, Ende-zu-Ende verschlüsselt. Kein "
    "Server, kein Konto.";

// Devices tab.
inline constexpr std::string_view devicesPairedLabel = "Gekoppelte Geräte";
// Linux wording: "Computer" for "Mac".
inline constexpr std::string_view devicesThisComputer = "Dieser Computer";
inline constexpr std::string_view devicesUnpairLabel = "Entkoppeln";
// Linux wording: "Computer" for "Mac".
inline constexpr std::string_view devicesUnpairBlocked = "Während eine Sperre läuft, lässt sich der Computer nicht entkoppeln.";
// Linux wording: "Computer" for "Mac".
inline constexpr std::string_view devicesUnpairText =
    "Der Computer wird von deinen Geräten getrennt. Profile und Verlauf auf diesem Computer werden gelöscht, das "
    "iPhone behält alles.";
// Linux wording: "Computer" for "Mac".
inline constexpr std::string_view devicesUnpairButton = "Diesen Computer entkoppeln …";
inline constexpr std::string_view screensRemoveButton = "Entfernen";
inline constexpr std::string_view devicesFallbackName = "Gerät";
inline std::string devicesRemoveTitle(std::string_view name) { return std::string(name) + " entfernen?"; }
// Linux wording: "Computer" for "Mac".
inline constexpr std::string_view devicesRemoveText = "Das Gerät bekommt keine Profile und Sperren mehr von diesem Computer.";
// Linux wording: "Computer" for "Mac".
inline constexpr std::string_view devicesUnpairTitle = "Diesen Computer entkoppeln?";
inline constexpr std::string_view devicesUnpairConfirm = "Entkoppeln";
// Linux wording: "Computer" for "Mac".
inline constexpr std::string_view devicesUnpairConfirmText =
    "Profile und Verlauf auf diesem Computer werden gelöscht. Zum erneuten Koppeln den QR-Code wieder mit dem "
    "iPhone scannen.";

// Profiles tab.
inline constexpr std::string_view profilesEmptyWord = "Noch keine Profile.";
inline constexpr std::string_view profilesEmptyText = "Profile legst du in kivo auf dem iPhone an.";
// Linux wording: "Computer" for "Mac".
inline constexpr std::string_view profilesEmptyUnpairedText =
    "Koppel diesen Computer mit deinem iPhone. Profile legst du in kivo auf dem iPhone an.";
// Linux wording: "Computer" for "Mac".
inline constexpr std::string_view profilesIntro =
    "Profile legst du auf dem iPhone an. Hier wählst du, was sie auf diesem Computer sperren. Während ein Profil "
    "aktiv ist, kannst du nur strenger werden.";
inline constexpr std::string_view profileActiveBadge = "AKTIV";
// Linux wording: "Computer" for "Mac".
inline constexpr std::string_view profileAppliesHere = "Gilt für diesen Computer";
// Linux wording: "Computer" for "Mac".
inline constexpr std::string_view profileRunningWarning = "Läuft gerade – einschalten sperrt diesen Computer sofort.";
inline constexpr std::string_view profileAppsLabel = "Apps";
inline constexpr std::string_view profileWebsitesLabel = "Websites";
inline constexpr std::string_view profileAddApp = "App hinzufügen …";
inline constexpr std::string_view profileWholeScreenHint =
    "Solange keine App und keine Website gewählt ist, sperrt das Profil den ganzen Bildschirm.";
// Linux wording: "Computer" for "Mac".
inline constexpr std::string_view profileWholeScreenNote = "Der Computer zeigt „Hol deinen vop“, bis du den vop scannst.";
inline constexpr std::string_view profileDomainPlaceholder = "z. B. example.com";
inline constexpr std::string_view screensAddButton = "Hinzufügen";
inline constexpr std::string_view appPickerTitle = "Apps sperren";
inline std::string profileAppExempt(std::string_view name) { return std::string(name) + " kann kivo nicht sperren."; }

}  // namespace kivo::texts
