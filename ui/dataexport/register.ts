// Puts the data-export row and the fingerprints editor into the settings dialog's slots.
import { FingerprintsEditor } from "../fingerprints/FingerprintsEditor";
import { hosted } from "../shell/hosted";
import { ExportData } from "./ExportData";

hosted.settings.ExportData = ExportData;
hosted.settings.FingerprintsEditor = FingerprintsEditor;
