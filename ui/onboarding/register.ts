// Hands the first-run wizard to the desktop home.
import { hosted } from "../shell/hosted";
import { OnboardingWizard } from "./OnboardingWizard";

hosted.OnboardingWizard = OnboardingWizard;
