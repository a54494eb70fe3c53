// Registers the Photos source controls with the settings dialog and the onboarding wizard.
import { hosted } from "../shell/hosted";
import { PhotosAccessBadge, PhotosAccessInline, PhotosSource } from "./PhotosSource";

hosted.settings.PhotosSource = PhotosSource;
hosted.settings.PhotosAccessInline = PhotosAccessInline;
hosted.settings.PhotosAccessBadge = PhotosAccessBadge;
