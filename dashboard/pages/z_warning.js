// Probing warning, target-position wording. The buttons belong to the host window.
import { fillWarning } from './warning/fill.js';

fillWarning({
  caption: TEXTS.z_warning.caption,
  text: TEXTS.z_warning.text,
  emergency: TEXTS.z_warning.emergency,
  go: TEXTS.z_warning.go,
  hold: TEXTS.z_warning.hold,
});
