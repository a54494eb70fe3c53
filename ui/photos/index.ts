// Registers the Photos source controls with the settings dialog and the
// onboarding wizard, fetched with them.
import { hosted } from "../shell/hosted";
import { lazyView } from "../shell/lazyView";

const photos = () => import("./PhotosSource");
hosted.settings.PhotosSource = lazyView(() => photos().then((m) => m.PhotosSource));
hosted.settings.PhotosAccessInline = lazyView(() => photos().then((m) => m.PhotosAccessInline));
hosted.settings.PhotosAccessBadge = lazyView(() => photos().then((m) => m.PhotosAccessBadge));
