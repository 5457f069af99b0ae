// Probing warning, socket wording. The buttons belong to the host window.
import { fillWarning } from './warning/fill.js';

fillWarning({
  caption: TEXTS.warning.caption,
  text: TEXTS.warning.text,
  emergency: TEXTS.warning.emergency,
  go: TEXTS.warning.go,
  hold: TEXTS.warning.hold,
});
