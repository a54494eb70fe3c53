// Hands the first-run wizard to the desktop home; fetched only when a
// person who has not finished it opens the app.
import { hosted } from "../shell/hosted";
import { lazyView } from "../shell/lazyView";

hosted.OnboardingWizard = lazyView(() => import("./OnboardingWizard").then((m) => m.OnboardingWizard));
