// The element with id ButtonOK is the signal to whatever host window shows the page;
// the dashboard itself never listens to it. Returns whether there was one to click.
export function clickButtonOK(doc = document) {
  const button = doc.getElementById('ButtonOK');
  if (button) button.click();
  return Boolean(button);
}
